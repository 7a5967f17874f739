/*
 * Tests how a daemon status report is summarized and then rendered into the tray menu, the tray
 * icon and tooltip, and deliveries to the panel and pointer windows. They also cover how the
 * poller fetches reports and falls back, and how tray clicks and menu items are handled. Each test
 * builds a TrayApp, drives apply_status, poll_status or the backend's events, then reads back the
 * in-memory backend's recorded calls, deliveries and tray record. Rendering skips the tray when
 * the key stored in Ui (guarded by its mutex) is unchanged, so a test that renders several reports
 * on one TrayApp must clear that key or expect the skip. Tests that talk to a daemon write a
 * descriptor into a TestHome that points at a scripted TestServer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "status.h"
#include "test_server.h"
#include "tray_app.h"
#include "tray_icons.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A one-entry activity list; the entries' members are not looked at by the rendering, as
// THREE_ACTIVITIES carries only ids and still counts as three.
const json ONE_ACTIVITY = json::array({{{"id", "a"}, {"kind", "command"}, {"what", "ls"}}});
const json THREE_ACTIVITIES = json::array({{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}});

// Builds a report object with both members; `activity` defaults to an empty array, which the cases
// below render the same as a missing member.
[[nodiscard]] json report(json state, json activity = json::array()) {
    return {{"state", std::move(state)}, {"activity", std::move(activity)}};
}

// Clearing the stored key makes the next apply_status treat its report as new and update the tray
// in full, so cases sharing one TrayApp each see their own rendering.
void forget_last_status(Ui& ui) {
    std::lock_guard lock(ui.last_status_key_mutex);
    ui.last_status_key.clear();
}

// `text_bytes` pins the UTF-8 length: "Starting…" is 8 ASCII bytes plus 3 for the ellipsis, 11 in
// all, and "Connected · nothing running" is 26 characters with a two-byte dot, 28. `key` has the
// form state|text|busy.
struct StatusCase {
    std::string name;
    json report;
    std::string text;
    std::size_t text_bytes;
    bool busy;
    std::string key;
    bool alert;
};

// The key's first part is the state string exactly as given, even when unknown, empty or in
// another case, but "starting" when the state is missing or not a string. `busy` follows whether
// activity is a non-empty list rather than the state: idle with an entry is busy, working with
// none is not. Only sharing and controlling raise the alert icon.
TEST(StatusRendering, RendersEachReportIntoMenuTrayAndPages) {
    const StatusCase cases[] = {
        {"idle", report("idle"), "Connected · nothing running", 28, false,
         "idle|Connected · nothing running|false", false},
        {"idle with activity enables stop", report("idle", ONE_ACTIVITY),
         "Connected · nothing running", 28, true, "idle|Connected · nothing running|true", false},
        {"paused", report("paused"), "Agents are paused", 17, false,
         "paused|Agents are paused|false", false},
        {"offline", report("offline"), "Offline: reconnecting…", 24, false,
         "offline|Offline: reconnecting…|false", false},
        {"sharing", report("sharing"), "Your screen is shared", 21, false,
         "sharing|Your screen is shared|false", true},
        {"controlling", report("controlling", ONE_ACTIVITY), "An agent is controlling this PC", 31,
         true, "controlling|An agent is controlling this PC|true", true},
        {"unpaired", report("unpaired"), "Not paired yet", 14, false,
         "unpaired|Not paired yet|false", false},
        {"starting", report("starting"), "Starting…", 11, false, "starting|Starting…|false", false},
        {"working, one entry", report("working", ONE_ACTIVITY), "An agent is working here", 24,
         true, "working|An agent is working here|true", false},
        {"working, three entries", report("working", THREE_ACTIVITIES),
         "3 things running for agents", 27, true, "working|3 things running for agents|true",
         false},
        {"working, empty activity", report("working"), "0 things running for agents", 27, false,
         "working|0 things running for agents|false", false},
        {"working, activity missing", json{{"state", "working"}}, "0 things running for agents", 27,
         false, "working|0 things running for agents|false", false},
        {"working, activity not a list", report("working", {{"id", "a"}}),
         "0 things running for agents", 27, false, "working|0 things running for agents|false",
         false},
        {"state compared case-sensitively", report("Idle"), "Starting…", 11, false,
         "Idle|Starting…|false", false},
        {"empty state", report(""), "Starting…", 11, false, "|Starting…|false", false},
        {"unknown word", report("updating"), "Starting…", 11, false, "updating|Starting…|false",
         false},
        {"state a number", report(3), "Starting…", 11, false, "starting|Starting…|false", false},
        {"state null", report(nullptr), "Starting…", 11, false, "starting|Starting…|false", false},
        {"state missing", json{{"activity", ONE_ACTIVITY}}, "Starting…", 11, true,
         "starting|Starting…|true", false},
        {"not an object", json::array({1, 2}), "Starting…", 11, false, "starting|Starting…|false",
         false},
    };
    // One TrayApp serves every case; the forget_last_status call before each rendering keeps a
    // case from being skipped because the previous case left the same key.
    TrayApp tray_app;
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusSummary summary = summarize_status(c.report);
        EXPECT_EQ(summary.text, c.text);
        EXPECT_EQ(summary.text.size(), c.text_bytes);
        EXPECT_EQ(summary.busy, c.busy);
        EXPECT_EQ(summary.key, c.key);

        forget_last_status(tray_app.ui());
        apply_status(tray_app.app(), c.report);
        // The report is delivered unchanged to both windows, even when it is not an object, while
        // the menu and tray show the summary.
        EXPECT_EQ(tray_app.delivered("panel", "status").back(), c.report);
        EXPECT_EQ(tray_app.delivered("pointer", "status").back(), c.report);
        EXPECT_EQ(tray_app.menu_item("status").text, c.text);
        // The status item is a label: it stays disabled whatever the report says.
        EXPECT_FALSE(tray_app.menu_item("status").enabled);
        EXPECT_EQ(tray_app.menu_item("stop").enabled, c.busy);
        const std::optional<shell::memory::TrayRecord> tray = tray_app.tray();
        ASSERT_TRUE(tray);
        EXPECT_EQ(tray->tooltip, "quillory · " + c.text);
        EXPECT_EQ(tray->icon, (c.alert ? TRAY_ICON_ALERT : TRAY_ICON_NORMAL).to_image());
        std::lock_guard lock(tray_app.ui().last_status_key_mutex);
        EXPECT_EQ(tray_app.ui().last_status_key, c.key);
    }
}

// The four updates of one rendering that reaches the tray.
[[nodiscard]] std::size_t tray_updates(const TrayApp& tray_app) {
    // A rendering that reaches the tray makes one call of each kind, so one full rendering adds 4
    // to this sum.
    return tray_app.count("set_menu_item_text") + tray_app.count("set_menu_item_enabled") +
           tray_app.count("set_tray_icon") + tray_app.count("set_tray_tooltip");
}

// For idle 2 -> 3 the text and busy are the same, so the key is unchanged and nothing is touched.
// Sharing -> controlling shows the same alert icon, yet all four calls happen because the key
// changed. The panel receives both reports in every case.
TEST(StatusRendering, EmitsEveryReportButTouchesTheTrayOnlyWhenTheKeyChanges) {
    const struct {
        std::string name;
        json first;
        json second;
        std::size_t updates_of_second;
    } cases[] = {
        {"the same report twice", report("idle"), report("idle"), 0},
        {"working 2 -> 3 changes the text", report("working", {{{"id", 1}}, {{"id", 2}}}),
         report("working", THREE_ACTIVITIES), 4},
        {"idle 2 -> 3 changes nothing shown", report("idle", {{{"id", 1}}, {{"id", 2}}}),
         report("idle", THREE_ACTIVITIES), 0},
        {"other members do not count", report("idle"),
         json{{"state", "idle"}, {"activity", json::array()}, {"name", "desk"}}, 0},
        {"sharing -> controlling sets the same picture again", report("sharing"),
         report("controlling"), 4},
        {"one unknown word to another", report("updating"), report("rebooting"), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TrayApp per case, so the first report always finds no stored key and costs
        // exactly 4 updates.
        TrayApp tray_app;
        apply_status(tray_app.app(), c.first);
        const std::size_t after_first = tray_updates(tray_app);
        EXPECT_EQ(after_first, 4u);
        apply_status(tray_app.app(), c.second);
        EXPECT_EQ(tray_updates(tray_app) - after_first, c.updates_of_second);
        EXPECT_EQ(tray_app.delivered("panel", "status"), (std::vector<json>{c.first, c.second}));
    }
}

TEST(StatusRendering, AnOlderRenderingThatLandsLastIsRenderedOverWithTheNewest) {
    TrayApp tray_app;
    const json older = report("working", ONE_ACTIVITY);
    const json newer = report("idle");
    const std::string older_key = summarize_status(older).key;

    // The main thread holds off the worker's first update until the worker has stored its key,
    // then renders the newer report at once, ahead of the worker's waiting updates.
    bool newer_rendered = false;
    // Runs on the main thread. It spins until the worker has stored the older key, then renders
    // the newer report. If 10 s pass first, it returns without rendering and the assertion on
    // newer_rendered fails.
    tray_app.backend().post([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                std::lock_guard lock(tray_app.ui().last_status_key_mutex);
                // The key is read under its mutex because the worker writes it from another
                // thread.
                if (tray_app.ui().last_status_key == older_key) {
                    break;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return;
            }
            std::this_thread::yield();
        }
        apply_status(tray_app.app(), newer);
        newer_rendered = true;
    });
    // The worker renders the older report off the main thread: it stores its key first and leaves
    // its tray updates to the main thread, where the posted task is already running.
    std::thread worker([&] { apply_status(tray_app.app(), older); });
    worker.join();
    // Waits for the main thread's queue, so the newer rendering and the worker's late updates have
    // all run before the checks.
    ASSERT_TRUE(tray_app.backend().flush());
    ASSERT_TRUE(newer_rendered);

    // The newer report wins although the older one's updates landed last: what ends up shown is
    // the idle summary, with stop disabled.
    EXPECT_EQ(tray_app.menu_item("status").text, "Connected · nothing running");
    EXPECT_FALSE(tray_app.menu_item("stop").enabled);
    EXPECT_EQ(tray_app.tray()->tooltip, "quillory · Connected · nothing running");
}

TEST(StatusRendering, WithoutTheTrayIconStillSetsTheMenuAndStoresTheKey) {
    // With no tray created, the menu item updates and the stored key still happen, and the icon
    // and tooltip calls are skipped rather than failing the rendering.
    TrayAppOptions options;
    options.create_tray = false;
    TrayApp tray_app(std::move(options));
    apply_status(tray_app.app(), report("working", ONE_ACTIVITY));

    EXPECT_EQ(tray_app.count("set_menu_item_text"), 1u);
    EXPECT_EQ(tray_app.count("set_menu_item_enabled"), 1u);
    EXPECT_EQ(tray_app.count("set_tray_icon"), 0u);
    EXPECT_EQ(tray_app.count("set_tray_tooltip"), 0u);
    std::lock_guard lock(tray_app.ui().last_status_key_mutex);
    EXPECT_EQ(tray_app.ui().last_status_key, "working|An agent is working here|true");
}

// Lets the poller run `rounds` times, then ends it out of its sleep.
void poll_rounds(const TrayApp& tray_app, std::size_t rounds) {
    // `slept` is captured by reference; that is sound only because poll_status runs and ends
    // inside this call.
    std::size_t slept = 0;
    // The fake clock's sleep hook throws on the rounds-th sleep, so poll_status polls exactly
    // `rounds` times and leaves by the StopLoop exception.
    tray_app.clock().on_sleep([&](std::chrono::milliseconds) {
        if (++slept == rounds) {
            throw StopLoop{};
        }
    });
    EXPECT_THROW(poll_status(tray_app.app(), tray_app.clock(), {}), StopLoop);
}

// Without a descriptor no request can be made, so each poll renders the fallback. It is delivered
// three times, but the tooltip and icon are set once because the key repeats.
TEST(StatusPoller, WithTheDaemonDownRendersTheFallbackEverySecond) {
    TestHome home;  // no local-api.json
    TrayApp tray_app;
    poll_rounds(tray_app, 3);

    const json fallback{{"state", "starting"}, {"activity", json::array()}};
    EXPECT_EQ(tray_app.delivered("panel", "status"), (std::vector<json>(3, fallback)));
    EXPECT_EQ(tray_app.clock().sleeps(), (std::vector<std::chrono::milliseconds>(3, 1000ms)));
    EXPECT_EQ(tray_app.count("set_tray_tooltip"), 1u);
    EXPECT_EQ(tray_app.count("set_tray_icon"), 1u);
    EXPECT_EQ(tray_app.tray()->tooltip, "quillory · Starting…");
    EXPECT_EQ(tray_app.tray()->icon, TRAY_ICON_NORMAL.to_image());
    EXPECT_EQ(tray_app.menu_item("status").text, "Starting…");
    EXPECT_FALSE(tray_app.menu_item("stop").enabled);
}

// The three scripted answers are a valid report, an object with no state, and truncated JSON; the
// last two are replaced by the fallback before delivery.
TEST(StatusPoller, RendersWhatTheDaemonAnswersAndFallsBackWhenAnAnswerIsUnusable) {
    TestHome home;
    TestServer server;
    home.write_descriptor(server.port(), "tok");
    const json working = report("working", ONE_ACTIVITY);
    server.push_answer(json_answer(working.dump()));
    server.push_answer(json_answer(R"({"error":"busy"})"));
    server.push_answer(json_answer("[1,"));
    TrayApp tray_app;
    poll_rounds(tray_app, 3);

    const json fallback{{"state", "starting"}, {"activity", json::array()}};
    EXPECT_EQ(tray_app.delivered("panel", "status"),
              (std::vector<json>{working, fallback, fallback}));
    for (std::size_t i = 0; i < 3; ++i) {
        // The first 23 bytes cover the request line and the start of the next header, so each of
        // the three polls must be a GET of /status.
        EXPECT_EQ(server.request(i).value_or("").substr(0, 23), "GET /status HTTP/1.1\r\nH");
    }
    // Two tooltip updates: working, then Starting once; the second fallback has the same key as
    // the first and is skipped.
    EXPECT_EQ(tray_app.count("set_tray_tooltip"), 2u);
    EXPECT_EQ(tray_app.tray()->tooltip, "quillory · Starting…");
}

[[nodiscard]] bool panel_visible(const TrayApp& tray_app) {
    // Flushes first so that show or hide calls queued by the handlers have been applied; value()
    // throws if the panel window does not exist.
    EXPECT_TRUE(tray_app.backend().flush());
    return tray_app.backend().window("panel").value().visible;
}

TEST(TrayHandlers, OnlyALeftButtonReleaseTogglesThePanel) {
    using shell::ButtonState;
    using shell::MouseButton;
    using shell::TrayEventKind;
    const struct {
        std::string name;
        TrayEventKind kind;
        MouseButton button;
        ButtonState state;
        bool toggles;
    } cases[] = {
        {"left release", TrayEventKind::click, MouseButton::left, ButtonState::released, true},
        {"left press", TrayEventKind::click, MouseButton::left, ButtonState::pressed, false},
        {"right release", TrayEventKind::click, MouseButton::right, ButtonState::released, false},
        {"middle release", TrayEventKind::click, MouseButton::middle, ButtonState::released, false},
        {"double click", TrayEventKind::double_click, MouseButton::left, ButtonState::released,
         false},
        {"pointer entered", TrayEventKind::enter, MouseButton::left, ButtonState::released, false},
        {"pointer moved", TrayEventKind::move, MouseButton::left, ButtonState::released, false},
        {"pointer left", TrayEventKind::leave, MouseButton::left, ButtonState::released, false},
    };
    // Each case gets a fresh TrayApp so the panel starts hidden.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayApp tray_app;
        shell::TrayEvent event;
        event.kind = c.kind;
        event.button = c.button;
        event.state = c.state;
        // Twice: a toggle opens the panel and the next one closes it.
        tray_app.backend().fire_tray_event("main", event);
        EXPECT_EQ(panel_visible(tray_app), c.toggles);
        tray_app.backend().fire_tray_event("main", event);
        EXPECT_FALSE(panel_visible(tray_app));
    }
}

TEST(TrayHandlers, OpenTogglesThePanel) {
    TrayApp tray_app;
    tray_app.backend().click_menu_item("open");
    EXPECT_TRUE(panel_visible(tray_app));
    tray_app.backend().click_menu_item("open");
    EXPECT_FALSE(panel_visible(tray_app));
}

// The payloads of `status` delivered to the panel, once there are `count` of them or ten
// seconds have passed.
[[nodiscard]] std::vector<json> wait_for_status(const TrayApp& tray_app, std::size_t count) {
    // The stop answer is rendered from a background task, so the deliveries are polled every
    // millisecond up to the deadline instead of being read once.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<json> delivered = tray_app.delivered("panel", "status");
    while (delivered.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        delivered = tray_app.delivered("panel", "status");
    }
    return delivered;
}

TEST(TrayHandlers, StopPostsStopAllAsATaskAndRendersTheAnswer) {
    TestHome home;
    TestServer server;
    home.write_descriptor(server.port(), "tok");
    const json idle = report("idle");
    server.push_answer(json_answer(idle.dump()));
    TrayApp tray_app;
    tray_app.backend().click_menu_item("stop");

    // The stop click sends an empty-bodied POST carrying the descriptor's token; the answer is
    // then rendered like a polled report.
    EXPECT_EQ(server.request(0),
              "POST /stop-all HTTP/1.1\r\nHost: quillod\r\nConnection: close\r\n"
              "X-Quillod-Token: tok\r\nContent-Type: application/json\r\n"
              "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(wait_for_status(tray_app, 1), std::vector<json>{idle});
    EXPECT_EQ(tray_app.menu_item("status").text, "Connected · nothing running");
}

TEST(TrayHandlers, StopWhileTheDaemonStallsLeavesTheMainThreadFree) {
    TestHome home;
    TestServer server;
    home.write_descriptor(server.port(), "tok");
    // The server takes the request and holds the connection open without answering.
    server.push_answer("", ScriptedAnswer::Then::hold);  // asked, and never answers
    TrayApp tray_app;
    tray_app.backend().click_menu_item("stop");
    ASSERT_TRUE(server.request(0).has_value());

    // The main thread goes on with what comes next: the panel opens.
    tray_app.backend().click_menu_item("open");
    ASSERT_TRUE(tray_app.backend().flush());
    EXPECT_TRUE(tray_app.backend().window("panel").value().visible);

    server.close_held();  // the request fails, and nothing is rendered
    // Exit returns 0 after the held connection closes; the failed request delivers nothing.
    EXPECT_EQ(tray_app.memory().exit(), 0);
    EXPECT_TRUE(tray_app.backend().deliveries().empty());
}

TEST(TrayHandlers, StopThatFailsRendersNothing) {
    TestHome home;  // the daemon is not running
    TrayApp tray_app;
    tray_app.backend().click_menu_item("stop");
    // The exit waits for the task.
    EXPECT_EQ(tray_app.memory().exit(), 0);
    EXPECT_TRUE(tray_app.backend().deliveries().empty());
    // The status item keeps its initial text, because a failed stop renders nothing.
    EXPECT_EQ(tray_app.backend().tray("main").value().menu.at(0).text, "Starting…");
}

TEST(TrayHandlers, QuitExitsWithZero) {
    std::promise<std::optional<int>> requested;
    TrayAppOptions options;
    // The run-event hook catches the exit request so the test can read the code that quit asked
    // for.
    options.on_run_event = [&requested](const shell::App&, const shell::RunEvent& event) {
        if (event.kind == shell::RunEventKind::exit_requested) {
            requested.set_value(event.exit_code);
        }
    };
    TrayApp tray_app(std::move(options));
    tray_app.backend().click_menu_item("quit");
    std::future<std::optional<int>> code = requested.get_future();
    ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(code.get(), 0);
    // The exit returns the 0 already requested by quit, not the 7 passed here.
    EXPECT_EQ(tray_app.memory().exit(7), 0);
}

TEST(TrayHandlers, OtherIdsDoNothing) {
    TestHome home;
    TestServer server;
    home.write_descriptor(server.port(), "tok");
    TrayApp tray_app;
    // Ids must match exactly: other case, a trailing space, the empty id, an endpoint name and the
    // label item's id all do nothing.
    for (std::string_view id : {"status", "Quit", "Stop", "stop-all", "open ", ""}) {
        handle_menu_click(tray_app.app(), id, tray_app.env());
    }
    EXPECT_FALSE(tray_app.backend().loop_quit());
    EXPECT_FALSE(panel_visible(tray_app));
    // No connection at all shows that none of these ids reached the daemon, although a descriptor
    // points at a live server.
    EXPECT_EQ(server.connection_count(), 0u);
}

}  // namespace
