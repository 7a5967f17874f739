/*
 * Drives page-to-host calls end to end through a RunningApp: backend().page_call delivers a page's
 * message text for a window label and page address, and the test waits for the answer, a Result
 * holding JSON or an error text. The fixture registers the positioner service and a command
 * handler that answers `echo` at once, answers `later` from a spawned task, and claims `silent`
 * without ever answering. Window records, deliveries and recorded operations are read only after
 * backend().flush(). The last test builds its own context that grants the commands refused
 * earlier, and shows that they then run.
 */
#include <gtest/gtest.h>

#include <string>

#include "running_app.h"

namespace {

using shell::App;
using shell::Invocation;
using shell::Json;
using shell::Result;
using shell_test::RunningApp;

// The address is_embedded_page accepts as the application's own; calls from any other address are
// refused, even for granted built-ins.
constexpr const char* own_page = "quillory://app/index.html";

// Builds the text a page posts: an object with `cmd`, plus `args` only when args is not null, so
// message("later") yields {"cmd":"later"}.
std::string message(const std::string& cmd, const Json& args = nullptr) {
    Json text = {{"cmd", cmd}};
    if (!args.is_null()) {
        text["args"] = args;
    }
    return text.dump();
}

// Host commands as the host's dispatcher answers them: `echo` at once, `later` from a task,
// `silent` never (it drops the invocation).
class PageCalls : public ::testing::Test {
  protected:
    PageCalls()
        : running(shell_test::test_context(), [this](shell::Builder& builder) {
              builder.register_positioner().on_command([this](const App& app, Invocation& call) {
                  // Written on every dispatch, so a test can check afterwards that the handler ran
                  // on the backend's main thread.
                  dispatched_on_main = app.runtime()->backend().is_main_thread();
                  if (call.command() == "echo") {
                      // The answer carries both the parsed arguments and the calling window label,
                      // so one comparison checks that both travel with the call.
                      call.resolve({{"args", std::get<Json>(call.payload())},
                                    {"window", call.window_label()}});
                      return true;
                  }
                  if (call.command() == "later") {
                      // The lambda holds its own copy of the invocation and answers through that
                      // copy after the handler has already returned true.
                      app.spawn_task([call] { call.resolve("done later"); });
                      return true;
                  }
                  // True for `silent` marks it as handled but never answered, which the page sees
                  // as a dropped command; false for any other name gives the `not found` error.
                  return call.command() == "silent";
              });
          }) {}

    // Waits on the answer with get(), so a command answered later from a task still returns here
    // with its value.
    Result<Json> call(const std::string& window, const std::string& text,
                      const std::string& url = own_page) {
        return running.backend().page_call(window, url, text).get();
    }

    // Declared before running, so it is initialised before running is built with the handler that
    // writes it.
    bool dispatched_on_main = false;
    RunningApp running;
};

TEST_F(PageCalls, HostCommandsFromEmbeddedPagesReachTheDispatcher) {
    // The arguments arrive as the parsed object, and the label in the answer is the window the
    // call was made from.
    auto echoed = call("pointer", message("echo", {{"code", "X"}}));
    ASSERT_TRUE(echoed.has_value()) << echoed.error();
    EXPECT_EQ(*echoed, Json({{"args", {{"code", "X"}}}, {"window", "pointer"}}));
    EXPECT_TRUE(dispatched_on_main);
    EXPECT_EQ(call("panel", message("later")).value(), "done later");
}

TEST_F(PageCalls, UnansweredAndUnknownHostCommandsAreRejected) {
    struct Case {
        const char* name;
        std::string text;
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {"unknown host command", message("nope"), own_page, "command nope not found"},
        {"dropped by its handler", message("silent"), own_page,
         "the command was dropped without an answer"},
        {"host command from another address", message("echo"), "https://example.com/",
         "command echo not allowed: the page is not one of the application's own"},
        {"granted built-in from another address", message("event.listen", {{"event", "status"}}),
         "quillory://app.example.com/",
         "command event.listen not allowed: the page is not one "
         "of the application's own"},
        {"ungranted window change", message("window.hide"), own_page,
         "command window.hide not allowed on window `panel`"},
        {"ungranted start-at-login", message("autostart.enable"), own_page,
         "command autostart.enable not allowed on window `panel`"},
        {"ungranted positioner", message("positioner.move_window", {{"position", "BottomRight"}}),
         own_page, "command positioner.move_window not allowed on window `panel`"},
        {"granted but not implemented", message("tray.new"), own_page,
         "command tray.new is not supported by this shell"},
        {"malformed message", "{\"cmd\":", own_page,
         "the page message is not JSON: EOF while parsing a value at line 1 column 7"},
        {"bad built-in arguments", message("event.listen", {{"event", 7}}), own_page,
         "invalid args `event` for command `event.listen`: expected a string, found number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("panel", c.text, c.url);
        // An ASSERT inside the loop stops the test at the first case that succeeds unexpectedly,
        // and SCOPED_TRACE names that case.
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
    // The refused window change left the window alone.
    running.backend().flush();
    // No hide_window operation may appear among those the backend recorded.
    for (const auto& operation : running.backend().operations()) {
        EXPECT_NE(operation.name, "hide_window");
    }
}

TEST_F(PageCalls, GrantedBuiltinsAnswer) {
    // Set before the cases, so window.cursor_position must return exactly {12.5, 40}.
    running.backend().set_cursor({12.5, 40});
    struct Case {
        const char* name;
        std::string text;
        Json expected;
    };
    // Sizes, title, monitors, name and version are the values shell_test::test_context configures;
    // without a label, a window command applies to the calling window, here the panel.
    const Case cases[] = {
        {"outer size of the calling window",
         message("window.outer_size"),
         {{"width", 380}, {"height", 540}}},
        {"outer size of another window",
         message("window.outer_size", {{"label", "pointer"}}),
         {{"width", 400}, {"height", 300}}},
        {"visibility", message("window.is_visible"), false},
        {"focus", message("window.is_focused"), false},
        {"title from the configuration", message("window.title"), "quillory panel"},
        {"cursor", message("window.cursor_position"), {{"x", 12.5}, {"y", 40}}},
        {"all windows", message("window.get_all_windows"), {"panel", "pointer"}},
        {"monitor at a point",
         message("window.monitor_from_point", {{"x", 2000}, {"y", -100}}),
         {{"name", "right"},
          {"position", {{"x", 1920}, {"y", -200}}},
          {"size", {{"width", 2560}, {"height", 1440}}},
          {"workArea",
           {{"position", {{"x", 1920}, {"y", -200}}},
            {"size", {{"width", 2560}, {"height", 1400}}}}},
          {"scaleFactor", 2.0}}},
        {"no monitor at a point", message("window.monitor_from_point", {{"x", -5}, {"y", 0}}),
         nullptr},
        {"application name", message("app.name"), "quillory"},
        {"application version", message("app.version"), "0.5.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("panel", c.text);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, c.expected);
    }
    auto monitors = call("pointer", message("window.available_monitors"));
    ASSERT_TRUE(monitors.has_value());
    EXPECT_EQ(monitors->size(), 2u);
    // An unknown label is an error, not a null answer.
    EXPECT_FALSE(call("panel", message("window.outer_size", {{"label", "nowhere"}})).has_value());
}

TEST_F(PageCalls, PagesEmitToSubscribedWindows) {
    // Only the pointer subscribes; the id it gets back is an unsigned number.
    auto id = call("pointer", message("event.listen", {{"event", "ping"}}));
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(id->is_number_unsigned());
    ASSERT_TRUE(call("panel", message("event.emit", {{"event", "ping"}, {"payload", {1, 2}}})));
    ASSERT_TRUE(
        call("panel", message("event.emit_to", {{"target", "pointer"}, {"event", "ping"}})));
    // Emitting to the panel succeeds even though the panel has no listener, and it delivers
    // nothing.
    ASSERT_TRUE(call("panel", message("event.emit_to", {{"target", "panel"}, {"event", "ping"}})));
    running.backend().flush();
    using shell::memory::DeliveryRecord;
    // Two deliveries, both to the pointer: one from emit with the payload [1,2], and one from
    // emit_to with a null payload because none was given.
    EXPECT_EQ(
        running.backend().deliveries(),
        (std::vector<DeliveryRecord>{{"pointer", "ping", {1, 2}}, {"pointer", "ping", nullptr}}));
}

// A payload reaches the page as data: its JSON text, parsed; member names mean nothing more and
// invalid UTF-8 in a text arrives replaced.
TEST_F(PageCalls, EventPayloadsArriveAsTheirJsonTextParsed) {
    ASSERT_TRUE(call("pointer", message("event.listen", {{"event", "ping"}})));
    const Json payload = {{"__proto__", {{"polluted", true}}},
                          {"text",
                           "a\xff\xe2\x80\xa8"
                           "b"}};
    // Emitted from the host side rather than through page_call, so only the delivery path is
    // tested.
    ASSERT_TRUE(running.app().emit_to("pointer", "ping", payload));
    running.backend().flush();
    // The delivered value differs from the emitted one only in the replaced byte.
    const Json delivered = {{"__proto__", {{"polluted", true}}},
                            {"text",
                             "a\xef\xbf\xbd\xe2\x80\xa8"
                             "b"}};
    using shell::memory::DeliveryRecord;
    EXPECT_EQ(running.backend().deliveries(),
              (std::vector<DeliveryRecord>{{"pointer", "ping", delivered}}));
}

// The same commands run once a set grants them, so the refusals above are real.
TEST(PageCallsGranted, WindowChangesAndServicesRunWhenGranted) {
    shell::Context context = shell_test::test_context();
    // As in the permission tests: a local record that names only the panel window and no webviews.
    const shell::GrantRecord panel_only{true, {"panel"}, {}};
    for (const char* name :
         {"window.set_position", "window.show", "window.set_shadow", "window.close",
          "positioner.move_window", "autostart.is_enabled", "app.exit"}) {
        context.permissions.granted.emplace(name, panel_only);
    }
    // The positioner is registered but the start-at-login service is not, so autostart.is_enabled
    // passes the grant check and fails later.
    RunningApp running(context, [](shell::Builder& builder) { builder.register_positioner(); });
    auto call = [&](const std::string& window, const std::string& text) {
        return running.backend().page_call(window, own_page, text).get();
    };
    // 20.0 is accepted as the integer 20, while the 1.5 below is refused with the full range in
    // the message.
    EXPECT_TRUE(call("panel", message("window.set_position", {{"x", -10}, {"y", 20.0}})));
    EXPECT_TRUE(call("panel", message("window.show")));
    EXPECT_TRUE(call("panel", message("window.set_shadow", {{"enable", false}})));
    auto record = running.backend().window("panel");
    EXPECT_EQ(record->position, (shell::PhysicalPosition{-10, 20}));
    EXPECT_TRUE(record->visible);
    EXPECT_FALSE(record->shadow);
    EXPECT_EQ(call("panel", message("window.set_position", {{"x", 1.5}, {"y", 0}})).error(),
              "invalid args `x` for command `window.set_position`: expected an integer from "
              "-2147483648 to 2147483647, found 1.5");
    // Granted to the panel only: the pointer page is still refused.
    EXPECT_EQ(call("pointer", message("window.show")).error(),
              "command window.show not allowed on window `pointer`");

    // 1540 = 1920 - 380 and 540 = 1080 - 540: the panel's size against the full corner of the
    // primary monitor, as in the positioner tests.
    EXPECT_TRUE(call("panel", message("positioner.move_window", {{"position", "BottomRight"}})));
    EXPECT_EQ(running.backend().window("panel")->position, (shell::PhysicalPosition{1540, 540}));
    EXPECT_EQ(call("panel", message("positioner.move_window", {{"position", "TopLeft"}})).error(),
              "position TopLeft is not supported by this shell");
    // Not registered by this application.
    EXPECT_EQ(call("panel", message("autostart.is_enabled")).error(),
              "the start-at-login service is not registered");

    // Closing another window by label removes it from the app, while the backend keeps its record
    // and marks it closed.
    EXPECT_TRUE(call("panel", message("window.close", {{"label", "pointer"}})));
    EXPECT_FALSE(running.app().window("pointer").has_value());
    EXPECT_TRUE(running.backend().window("pointer")->closed);

    // The exit code given to app.exit is what join returns.
    EXPECT_TRUE(call("panel", message("app.exit", {{"code", 4}})));
    EXPECT_EQ(running.join(), 4);
}

}  // namespace
