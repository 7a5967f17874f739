/*
 * Tests what the tray app's commands answer, what they send to the local daemon, and what they
 * render to the panel. Each test sets up a TestHome, and those that reach the daemon also start a
 * TestServer. write_descriptor points the app at the server's port with the token "tok", and
 * push_answer queues the server's replies in order. TrayApp::call then runs one command. The test
 * checks whether it resolved or rejected, the exact bytes the server received (or that no
 * connection was made), and what was delivered to the "panel" page as "status". Separate tests
 * cover the login item through XDG_CONFIG_HOME, quit, a held daemon connection, and refuse_call
 * against ALLOWED_CALLS.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "commands.h"
#include "json_result_printer.h"
#include "test_server.h"
#include "tray_app.h"

namespace {

using nlohmann::json;

// The exact bytes that the daemon client writes for one request.
[[nodiscard]] std::string request_bytes(std::string_view method, std::string_view target,
                                        std::string_view body = "") {
    // The Content-Type and Content-Length headers are always present, even for a GET with no body.
    // For example, request_bytes("GET", "/status") ends with "Content-Length: 0\r\n\r\n". The
    // token header must match the "tok" written by write_descriptor.
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.1\r\nHost: quillod\r\nConnection: close\r\nX-Quillod-Token: tok\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// When `value` is set, the call must resolve to exactly that JSON. Otherwise it must reject, with
// `error` matched in full, or only as a substring when `error_part` is true.
struct Outcome {
    std::optional<json> value;  // else rejected
    std::string error;          // the rejection text, or a part of it with `error_part`
    bool error_part = false;
};

[[nodiscard]] Outcome resolves(json value) {
    return {std::move(value), "", false};
}
[[nodiscard]] Outcome rejects(std::string text) {
    return {std::nullopt, std::move(text), false};
}
// Used where the exact text is not fixed and only the argument or condition it names is checked.
[[nodiscard]] Outcome rejects_naming(std::string part) {
    return {std::nullopt, std::move(part), true};
}

// `answer_body` is queued on the server only when it is set. An empty `request` means the server
// must see no connection at all. `renders` means the panel received exactly the parsed answer body
// once; every case with renders=true also has an answer_body.
struct CommandCase {
    std::string name;
    std::string command;
    json args;
    std::optional<std::string> answer_body;  // what the daemon answers, if it is asked
    std::optional<std::string> request;      // the bytes the daemon must receive; none: no request
    Outcome outcome;
    bool renders;
};

// IDLE has a "state" member, which is what lets quillod_call render an answer; HISTORY is an
// array, so it never renders.
const std::string IDLE = R"({"activity":[],"state":"idle"})";
const std::string HISTORY = R"([{"at":"2024-01-01T00:00:00Z","kind":"command","what":"ls"}])";

TEST(Commands, AnswerAndRenderAsEachCommandSays) {
    // From the rows: "status" never renders. "pair" sends only code and server, in sorted key
    // order, and renders any answer without an error. stop_all and quillod_call render only
    // objects with a "state" member, even a null one. Any string "error" member rejects with its
    // text, even next to a state. Refused paths fail before any connection, and the refusal shows
    // the path up to '?'. An absent or null body sends nothing, while false is sent as "false".
    // Command names are case-sensitive.
    const CommandCase cases[] = {
        {"status", "status", json::object(), IDLE, request_bytes("GET", "/status"),
         resolves(json::parse(IDLE)), false},
        {"status ignores extra arguments and never renders",
         "status",
         {{"path", "/pause"}},
         IDLE,
         request_bytes("GET", "/status"),
         resolves(json::parse(IDLE)),
         false},
        {"status with a string error", "status", json::object(), R"({"error":"boom"})",
         request_bytes("GET", "/status"), rejects("boom"), false},
        {"pair",
         "pair",
         {{"code", "AB12CD"}, {"server", "https://q.example"}},
         IDLE,
         request_bytes("POST", "/pair", R"({"code":"AB12CD","server":"https://q.example"})"),
         resolves(json::parse(IDLE)),
         true},
        {"pair ignores other members",
         "pair",
         {{"zzz", 1}, {"server", "s"}, {"code", "C"}, {"aaa", 2}},
         IDLE,
         request_bytes("POST", "/pair", R"({"code":"C","server":"s"})"),
         resolves(json::parse(IDLE)),
         true},
        {"pair renders an answer without state",
         "pair",
         {{"code", "C"}, {"server", "s"}},
         R"({"ok":true})",
         request_bytes("POST", "/pair", R"({"code":"C","server":"s"})"),
         resolves({{"ok", true}}),
         true},
        {"pair with a string error",
         "pair",
         {{"code", "C"}, {"server", "s"}},
         R"({"error":"wrong code"})",
         request_bytes("POST", "/pair", R"({"code":"C","server":"s"})"),
         rejects("wrong code"),
         false},
        {"pair without server",
         "pair",
         {{"code", "C"}},
         std::nullopt,
         std::nullopt,
         rejects_naming("`server`"),
         false},
        {"pair with code null",
         "pair",
         {{"code", nullptr}, {"server", "s"}},
         std::nullopt,
         std::nullopt,
         rejects_naming("`code`"),
         false},
        {"pair with a number for code",
         "pair",
         {{"code", 12}, {"server", "s"}},
         std::nullopt,
         std::nullopt,
         rejects_naming("`code`"),
         false},
        {"history with its query",
         "quillod_call",
         {{"method", "GET"}, {"path", "/history?limit=300"}},
         HISTORY,
         request_bytes("GET", "/history?limit=300"),
         resolves(json::parse(HISTORY)),
         false},
        {"trailing slash",
         "quillod_call",
         {{"method", "GET"}, {"path", "/history/"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: GET /history/"),
         false},
        {"doubled slash",
         "quillod_call",
         {{"method", "GET"}, {"path", "//history"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: GET //history"),
         false},
        {"percent escape",
         "quillod_call",
         {{"method", "POST"}, {"path", "/%70ause"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: POST /%70ause"),
         false},
        {"fragment",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pause#x"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: POST /pause#x"),
         false},
        {"lower-case method",
         "quillod_call",
         {{"method", "get"}, {"path", "/history"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: get /history"),
         false},
        {"method of another row",
         "quillod_call",
         {{"method", "GET"}, {"path", "/pause"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: GET /pause"),
         false},
        {"status is not passed through",
         "quillod_call",
         {{"method", "GET"}, {"path", "/status"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: GET /status"),
         false},
        {"refusal shows the path before '?'",
         "quillod_call",
         {{"method", "GET"}, {"path", "/status?x=1"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: GET /status"),
         false},
        {"lone '?' is sent as it is",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pause?"}},
         IDLE,
         request_bytes("POST", "/pause?"),
         resolves(json::parse(IDLE)),
         true},
        {"space in the path",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pause HTTP/1.0"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: POST /pause HTTP/1.0"),
         false},
        {"space in the query",
         "quillod_call",
         {{"method", "GET"}, {"path", "/history?limit=3 00"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: GET /history"),
         false},
        {"CR LF in the path",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pause\r\nX-A: b"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: POST /pause\r\nX-A: b"),
         false},
        {"DEL in the query",
         "quillod_call",
         {{"method", "GET"}, {"path", "/history?\x7f"}},
         std::nullopt,
         std::nullopt,
         rejects("not allowed: GET /history"),
         false},
        {"body absent",
         "quillod_call",
         {{"method", "POST"}, {"path", "/unpair"}},
         IDLE,
         request_bytes("POST", "/unpair"),
         resolves(json::parse(IDLE)),
         true},
        {"body null",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pause"}, {"body", nullptr}},
         IDLE,
         request_bytes("POST", "/pause"),
         resolves(json::parse(IDLE)),
         true},
        {"body false",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pause"}, {"body", false}},
         IDLE,
         request_bytes("POST", "/pause", "false"),
         resolves(json::parse(IDLE)),
         true},
        {"body object",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pause"}, {"body", {{"minutes", 60}}}},
         IDLE,
         request_bytes("POST", "/pause", R"({"minutes":60})"),
         resolves(json::parse(IDLE)),
         true},
        {"state null is rendered",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pause"}},
         R"({"state":null})",
         request_bytes("POST", "/pause"),
         resolves({{"state", nullptr}}),
         true},
        {"object without state is not rendered",
         "quillod_call",
         {{"method", "POST"}, {"path", "/permissions/open"}, {"body", {{"which", "screen"}}}},
         R"({"ok":true})",
         request_bytes("POST", "/permissions/open", R"({"which":"screen"})"),
         resolves({{"ok", true}}),
         false},
        {"string answer is not rendered",
         "quillod_call",
         {{"method", "POST"}, {"path", "/pointer/demo"}},
         R"("state")",
         request_bytes("POST", "/pointer/demo"),
         resolves("state"),
         false},
        {"error answer",
         "quillod_call",
         {{"method", "GET"}, {"path", "/permissions"}},
         R"({"error":"no","state":"idle"})",
         request_bytes("GET", "/permissions"),
         rejects("no"),
         false},
        {"method missing",
         "quillod_call",
         {{"path", "/pause"}},
         std::nullopt,
         std::nullopt,
         rejects_naming("`method`"),
         false},
        {"path not a string",
         "quillod_call",
         {{"method", "POST"}, {"path", 1}},
         std::nullopt,
         std::nullopt,
         rejects_naming("`path`"),
         false},
        {"stop_all", "stop_all", json::object(), IDLE, request_bytes("POST", "/stop-all"),
         resolves(json::parse(IDLE)), true},
        {"stop_all with a string error", "stop_all", json::object(), R"({"error":""})",
         request_bytes("POST", "/stop-all"), rejects(""), false},
        {"name in another case", "Status", json::object(), std::nullopt, std::nullopt,
         rejects_naming("not found"), false},
        {"stop-all with a hyphen", "stop-all", json::object(), std::nullopt, std::nullopt,
         rejects_naming("not found"), false},
    };
    // Each case gets a fresh home, server and TrayApp, so no answer or rendering carries over from
    // one case to the next.
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        TestServer server;
        home.write_descriptor(server.port(), "tok");
        if (c.answer_body) {
            server.push_answer(json_answer(*c.answer_body));
        }
        TrayApp tray_app;
        const shell::Result<json> outcome = tray_app.call(c.command, c.args);

        // Three ways to compare the result: equal to the value, containing the named part, or
        // equal to the exact rejection.
        if (c.outcome.value) {
            EXPECT_EQ(outcome, *c.outcome.value);
        } else if (c.outcome.error_part) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_NE(outcome.error().find(c.outcome.error), std::string::npos) << outcome.error();
        } else {
            EXPECT_EQ(outcome, shell::Result<json>(std::unexpected(c.outcome.error)));
        }
        // Expecting zero connections shows that argument and path checks reject before the daemon
        // is contacted.
        if (c.request) {
            EXPECT_EQ(server.request(0), *c.request);
        } else {
            EXPECT_EQ(server.connection_count(), 0u);
        }
        // Rendering is done before the page is answered.
        const std::vector<json> rendered = tray_app.delivered("panel", "status");
        // The comparison is against exactly one message, so rendering twice would also fail.
        if (c.renders) {
            EXPECT_EQ(rendered, std::vector<json>{json::parse(*c.answer_body)});
        } else {
            EXPECT_TRUE(rendered.empty());
        }
    }
}

// A missing argument's error names both the argument ("server") and the command ("pair").
TEST(Commands, InvalidArgumentsNameTheArgumentAndTheCommand) {
    TestHome home;
    TrayApp tray_app;
    const shell::Result<json> outcome = tray_app.call("pair", {{"code", "C"}});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(outcome.error().find("server"), std::string::npos) << outcome.error();
    EXPECT_NE(outcome.error().find("pair"), std::string::npos) << outcome.error();
}

// Without a descriptor, all four daemon-bound commands reject with the same text, and nothing is
// rendered.
TEST(Commands, DaemonCommandsRejectWhenTheDaemonIsDown) {
    TestHome home;  // no local-api.json
    TrayApp tray_app;
    const json calls[][2] = {
        {"status", json::object()},
        {"pair", {{"code", "C"}, {"server", "s"}}},
        {"quillod_call", {{"method", "POST"}, {"path", "/pause"}}},
        {"stop_all", json::object()},
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command.get<std::string>());
        EXPECT_EQ(tray_app.call(command.get<std::string>(), args),
                  shell::Result<json>(std::unexpected("quillod isn't running yet")));
    }
    EXPECT_TRUE(tray_app.delivered("panel", "status").empty());
}

// The first queued answer is held open, and the second answers the next connection.
TEST(Commands, ASlowDaemonHoldsBackNoOtherCommand) {
    TestHome home;
    TestServer server;
    home.write_descriptor(server.port(), "tok");
    server.push_answer("", ScriptedAnswer::Then::hold);
    server.push_answer(json_answer(IDLE));
    TrayApp tray_app;

    // A status call issued the way the panel page would issue it; it runs asynchronously and stays
    // blocked on the held connection.
    std::future<shell::Result<json>> slow = tray_app.backend().page_call(
        "panel", "quillory://app/index.html", R"({"cmd":"status","args":{}})");
    // The held request must have arrived before stop_all is sent, so stop_all really does overlap
    // it.
    ASSERT_TRUE(server.request(0).has_value());
    // stop_all resolves with the second answer while the slow call is still pending, so a waiting
    // command does not block other commands.
    EXPECT_EQ(tray_app.call("stop_all", json::object()), json::parse(IDLE));
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Closing the held connection without an answer makes the slow call reject with the cut-short
    // text.
    server.close_held();
    EXPECT_EQ(slow.get(), shell::Result<json>(std::unexpected("quillod's answer was cut short")));
}

// The steps run in order on one TrayApp, so each starts from the state the last one left. Empty or
// null `enabled` returns the current state unchanged. A string or a number is refused and leaves
// the entry as it was.
TEST(Commands, LoginItemSwitchesTheEntryAndAnswersItsState) {
    TestHome home;
    // The start-at-login entry goes into the test's HOME.
    const ScopedEnv autostart("XDG_CONFIG_HOME", (home.home() / "config").string());
    TrayApp tray_app;
    const std::filesystem::path entry = home.home() / "config" / "autostart" / "quillory.desktop";
    const struct {
        std::string name;
        json args;
        shell::Result<json> outcome;
        bool entry_after;
    } steps[] = {
        {"no argument leaves it off", json::object(), false, false},
        {"true switches it on", {{"enabled", true}}, true, true},
        {"null leaves it on", {{"enabled", nullptr}}, true, true},
        {"an empty object leaves it on", json::object(), true, true},
        {"a string is refused", {{"enabled", "false"}}, std::unexpected(std::string()), true},
        {"a number is refused", {{"enabled", 0}}, std::unexpected(std::string()), true},
        {"false switches it off", {{"enabled", false}}, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const shell::Result<json> outcome = tray_app.call("login_item", step.args);
        // In the table, a rejection is only a marker; its text is checked by substring below.
        if (step.outcome) {
            EXPECT_EQ(outcome, step.outcome);
        } else {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_NE(outcome.error().find("`enabled`"), std::string::npos) << outcome.error();
        }
        // The entry file must exist exactly when the item is on after each step.
        EXPECT_EQ(std::filesystem::exists(entry), step.entry_after);
    }
}

// A plain file named "config" stands where the autostart folder's parent should be, so enabling
// cannot create the entry and must reject with some non-empty text.
TEST(Commands, LoginItemRejectsWithTheServicesTextWhenSwitchingFails) {
    TestHome home;
    // A file where the configuration folder should be: the entry cannot be written.
    std::ofstream(home.home() / "config").put('x');
    // The start-at-login entry goes into the test's HOME.
    const ScopedEnv autostart("XDG_CONFIG_HOME", (home.home() / "config").string());
    TrayApp tray_app;
    const shell::Result<json> outcome = tray_app.call("login_item", {{"enabled", true}});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_FALSE(outcome.error().empty());
}

// quit ignores its `code` argument and resolves with null. The exit check expects 0, not the 3 or
// the 7 given.
TEST(Commands, QuitResolvesWithNullAndExitsWithZero) {
    TrayApp tray_app;
    EXPECT_EQ(tray_app.call("quit", {{"code", 3}}), json(nullptr));
    EXPECT_EQ(tray_app.memory().exit(7), 0);
}

// Every allowed row is accepted with or without a query. A trailing '/' or tab is refused, so
// matching is exact on the part before '?'. A path outside the table, such as "/stop-all", is
// refused. Because the refusal text stops at '?', "?/pause" shows an empty path.
TEST(Commands, RefuseCallMatchesThePathBeforeTheQueryExactly) {
    for (const AllowedCall& call : ALLOWED_CALLS) {
        SCOPED_TRACE(std::string(call.method) + " " + std::string(call.path));
        EXPECT_EQ(refuse_call(call.method, call.path), std::nullopt);
        EXPECT_EQ(refuse_call(call.method, std::string(call.path) + "?a=b&c"), std::nullopt);
        EXPECT_NE(refuse_call(call.method, std::string(call.path) + "/"), std::nullopt);
        EXPECT_NE(refuse_call(call.method, std::string(call.path) + "\t"), std::nullopt);
    }
    EXPECT_EQ(refuse_call("POST", "/stop-all"), "not allowed: POST /stop-all");
    EXPECT_EQ(refuse_call("POST", ""), "not allowed: POST ");
    EXPECT_EQ(refuse_call("POST", "?/pause"), "not allowed: POST ");
}

}  // namespace
