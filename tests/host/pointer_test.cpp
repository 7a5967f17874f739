/*
 * Tests the pointer relay from the daemon to the overlay window. Table tests cover parsing
 * event-stream lines and converting coordinate pairs. The stream tests use PointerStream, which
 * points a descriptor at a TestServer, scripts its answers and runs run_pointer_stream until a
 * chosen reconnect pause. Delayed hides run on a FakeClock of their own whose waits the test can
 * hold and release, so it decides when a 400 ms overlay hide runs out. Results are read as the
 * events delivered to the "pointer" window and the native show and hide calls the backend
 * recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "overlay.h"
#include "pointer.h"
#include "pointer_line.h"
#include "test_server.h"
#include "tray_app.h"

namespace {

using nlohmann::json;

// Only the final LF and at most one CR right before it are removed. A lone trailing CR stays, and
// "\r\r\n" keeps one CR.
TEST(PointerLine, StripsTheLineFeedAndOneCarriageReturnBeforeIt) {
    const struct {
        std::string_view line;
        std::string_view stripped;
    } cases[] = {
        {"data: 1\r\n", "data: 1"}, {"data: 1\n", "data: 1"},       {"data: 1", "data: 1"},
        {"data: 1\r", "data: 1\r"}, {"data: 1\r\r\n", "data: 1\r"}, {"\n", ""},
        {"a\rb\n", "a\rb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(strip_line_end(c.line), c.stripped);
    }
}

// The prefix must be exactly "data: " with one space, lowercase, at the very start. After it,
// white space may surround exactly one JSON value; anything else after the value, an empty value
// or broken JSON gives nullopt.
TEST(PointerLine, TakesOnlyDataLinesWithOneJsonValue) {
    const struct {
        std::string_view line;
        std::optional<json> event;
    } cases[] = {
        {R"(data: {"type":"move"})", json{{"type", "move"}}},
        {R"(data: {"type":"move"}   )", json{{"type", "move"}}},
        {"data: \t{\"type\":\"move\"}\t", json{{"type", "move"}}},
        {"data: 42", json(42)},
        {"data: [1,2]", json{1, 2}},
        {"data: null", json(nullptr)},
        {R"(data:{"type":"move"})", std::nullopt},
        {R"(Data: {"type":"move"})", std::nullopt},
        {R"( data: {"type":"move"})", std::nullopt},
        {R"(event: {"type":"move"})", std::nullopt},
        {"data: ", std::nullopt},
        {"data:", std::nullopt},
        {"", std::nullopt},
        {R"(data: {"type":"move"} x)", std::nullopt},
        {R"(data: {"type":"move"}{})", std::nullopt},
        {R"(data: {"type":"move")", std::nullopt},
        {"HTTP/1.1 200 OK", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(parse_pointer_line(c.line), c.event);
    }
}

TEST(PointerLine, ConvertsEachPairOnlyWhenBothMembersAreNumbers) {
    // Doubles the coordinates, so a converted member is told apart from one left alone.
    const auto twice = [](double x, double y) { return shell::Point{x * 2, y * 2}; };
    const struct {
        std::string name;
        json event;
        json expected;
    } cases[] = {
        {"both pairs",
         {{"x", 1}, {"y", 2.5}, {"toX", -3}, {"toY", 4}},
         {{"x", 2.0}, {"y", 5.0}, {"toX", -6.0}, {"toY", 8.0}}},
        {"x a number, y a string", {{"x", 1}, {"y", "2"}}, {{"x", 1}, {"y", "2"}}},
        {"y missing", {{"type", "move"}, {"x", 1}}, {{"type", "move"}, {"x", 1}}},
        {"only the end point", {{"toX", 1}, {"toY", 2}}, {{"toX", 2.0}, {"toY", 4.0}}},
        {"null members", {{"x", nullptr}, {"y", nullptr}}, {{"x", nullptr}, {"y", nullptr}}},
        {"other members unchanged",
         {{"x", 0}, {"y", 0}, {"ms", 120}, {"who", "a"}},
         {{"x", 0.0}, {"y", 0.0}, {"ms", 120}, {"who", "a"}}},
        {"not an object", json{1, 2}, json{1, 2}},
    };
    // A pair is converted only when both of its members are numbers; otherwise both are left as
    // they were, and members other than the two pairs are never touched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json event = c.event;
        convert_pointer_coords(event, twice);
        EXPECT_EQ(event, c.expected);
        // Converted members are written as floating-point numbers.
        for (const char* key : {"x", "y", "toX", "toY"}) {
            // Checked only where a float is expected, since json equality alone treats 2 and 2.0
            // as equal.
            if (c.expected.is_object() && c.expected.contains(key) &&
                c.expected[key].is_number_float()) {
                EXPECT_TRUE(event[key].is_number_float()) << key;
            }
        }
    }
}

TEST(PointerLine, WritesCoordinatesThatAreNotFiniteAsNull) {
    // Each non-finite result becomes null on its own; point_json applies the same rule to a single
    // finite member beside a NaN.
    json event{{"x", 1}, {"y", 2}};
    convert_pointer_coords(event, [](double, double) {
        return shell::Point{std::numeric_limits<double>::infinity(), std::nan("")};
    });
    EXPECT_EQ(event, (json{{"x", nullptr}, {"y", nullptr}}));
    EXPECT_EQ(point_json({std::nan(""), 3.5}), (json{{"x", nullptr}, {"y", 3.5}}));
}

using namespace std::chrono_literals;

// The answer head the stream expects, followed by event lines and then the end of the connection.
constexpr std::string_view STREAM_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n";
// The exact request the client must send; the token is the "tok" written into the descriptor.
constexpr std::string_view STREAM_REQUEST =
    "GET /pointer HTTP/1.1\r\nHost: quillod\r\nX-Quillod-Token: tok\r\n"
    "Accept: text/event-stream\r\n\r\n";

// A monitor whose work area is the whole monitor.
[[nodiscard]] shell::Monitor monitor(shell::PhysicalPosition position, shell::PhysicalSize size,
                                     double scale = 1.0) {
    return {"screen", position, size, position, size, scale};
}

const shell::Monitor PRIMARY = monitor({0, 0}, {1920, 1080});

// The daemon's side of the stream: a test server that `local-api.json` points to, and an
// application whose overlay starts at (0, 0) on `monitors`. The overlay's owner keeps its
// delayed hides on a virtual clock of its own, so that what the stream's thread waits does not
// move their deadlines.
class PointerStream {
  public:
    explicit PointerStream(std::vector<shell::Monitor> monitors = {PRIMARY},
                           TrayAppOptions options = {}) {
        // The descriptor in the test home points at this server's port with the token "tok";
        // removing it makes the daemon unreachable.
        m_home.write_descriptor(m_server.port(), "tok");
        // prepare_backend replaces whatever the caller's options held, so the monitors given here
        // always apply.
        options.prepare_backend = [monitors](shell::memory::MemoryBackend& backend) {
            backend.set_monitors(monitors);
        };
        m_app = std::make_unique<TrayApp>(std::move(options));
        // Each delayed-hide wait takes the next number, wakes any test waiting in
        // wait_for_hide_waits, and then, while hides are held, blocks until a release or end
        // covers that number.
        m_hide_clock->on_sleep([this](std::chrono::milliseconds) {
            std::unique_lock lock(m_hide_mutex);
            const std::size_t wait = ++m_hide_waits;
            m_hide_changed.notify_all();
            m_hide_changed.wait(lock, [&] { return !m_hides_held || m_hide_waits_ended >= wait; });
        });
        // Only the overlay's owner gets the hide clock. The stream loop keeps the app's clock,
        // whose 2000 ms sleeps run uses to stop.
        HostEnv overlay_env = m_app->env();
        overlay_env.clock = m_hide_clock;
        m_visibility = std::make_unique<OverlayVisibility>(m_app->app(), overlay_env);
    }

    ~PointerStream() {
        // Releasing first ends every held wait, so no hide is left blocked on the condition
        // variable when the overlay's owner is destroyed.
        release_hides();
        m_visibility.reset();
    }

    // Copying is deleted because the hide clock's callback captures this.
    PointerStream(const PointerStream&) = delete;
    PointerStream& operator=(const PointerStream&) = delete;

    [[nodiscard]] TestServer& server() { return m_server; }
    [[nodiscard]] TestHome& home() { return m_home; }
    [[nodiscard]] TrayApp& tray_app() { return *m_app; }
    [[nodiscard]] OverlayVisibility& visibility() { return *m_visibility; }
    [[nodiscard]] const FakeClock& hide_clock() const { return *m_hide_clock; }

    // One connection's answer: the stream's head, `lines`, and then the end of the stream.
    void push_stream(std::string_view lines) {
        m_server.push_answer(std::string(STREAM_HEAD) + std::string(lines));
    }

    // Runs the stream loop until its `pauses`-th wait before reconnecting; `on_pause` runs at
    // each earlier one.
    void run(std::size_t pauses = 1, std::function<void()> on_pause = {}) {
        // The counter is shared because the callback stays stored in the clock after run returns.
        auto paused = std::make_shared<std::atomic<std::size_t>>(0);
        m_app->clock().on_sleep([paused, pauses, on_pause](std::chrono::milliseconds slept) {
            // Only the 2000 ms pause before a reconnect counts. With pauses = 3, the first two
            // pauses let on_pause run and the third throws.
            if (slept == 2000ms) {
                if (++*paused == pauses) {
                    // Throwing from the clock is the only way out of run_pointer_stream here,
                    // since it is given an empty stop token.
                    throw StopLoop{};
                }
                if (on_pause) {
                    on_pause();
                }
            }
        });
        EXPECT_THROW(run_pointer_stream(m_app->app(), m_app->env(), *m_visibility, {}), StopLoop);
    }

    // While held, a delayed hide's wait does not end (by default it ends at once); a release
    // ends every wait begun so far.
    void hold_hides() {
        const std::lock_guard lock(m_hide_mutex);
        m_hides_held = true;
    }
    // Marking every wait begun so far as ended, with holding off, wakes them all and lets later
    // waits pass at once.
    void release_hides() {
        const std::lock_guard lock(m_hide_mutex);
        m_hides_held = false;
        m_hide_waits_ended = m_hide_waits;
        m_hide_changed.notify_all();
    }
    // Ends every wait begun so far, and holds those that begin later.
    void end_hide_waits_so_far() {
        // Unlike release_hides, this leaves m_hides_held as it is, so waits that begin later still
        // block.
        const std::lock_guard lock(m_hide_mutex);
        m_hide_waits_ended = m_hide_waits;
        m_hide_changed.notify_all();
    }
    // Waits until the overlay's owner has begun its `count`-th delayed-hide wait in all.
    [[nodiscard]] bool wait_for_hide_waits(std::size_t count) {
        std::unique_lock lock(m_hide_mutex);
        // The 10 s limit makes a missing wait return false instead of hanging the test.
        return m_hide_changed.wait_for(lock, 10s, [&] { return m_hide_waits >= count; });
    }

    [[nodiscard]] std::vector<json> events() const {
        return m_app->delivered("pointer", "pointer");
    }
    [[nodiscard]] std::vector<std::pair<shell::NativeWindowHandle, bool>> native_calls() const {
        return m_app->backend().native_visibility_calls();
    }
    [[nodiscard]] shell::NativeWindowHandle overlay_handle() const {
        return m_app->backend().window("pointer").value().native_handle;
    }
    void place_overlay(shell::PhysicalPosition position) const {
        (void)m_app->app().window("pointer")->set_position(position);
        EXPECT_TRUE(m_app->backend().flush());
    }

  private:
    TestHome m_home;
    TestServer m_server;
    std::shared_ptr<FakeClock> m_hide_clock = std::make_shared<FakeClock>();
    std::mutex m_hide_mutex;
    std::condition_variable m_hide_changed;
    bool m_hides_held = false;           // guarded by m_hide_mutex
    // Waits are numbered from 1 in the order they begin. The wait numbered n ends once
    // m_hide_waits_ended reaches n, or when hides are not held.
    std::size_t m_hide_waits = 0;        // guarded by m_hide_mutex
    std::size_t m_hide_waits_ended = 0;  // guarded by m_hide_mutex
    std::unique_ptr<TrayApp> m_app;
    std::unique_ptr<OverlayVisibility> m_visibility;
};

[[nodiscard]] std::string data(const json& event) {
    // One event-stream line per event, ended by LF alone.
    return "data: " + event.dump() + "\n";
}

TEST(PointerStream, FiltersTheStreamLineByLine) {
    const json move{{"type", "move"}, {"x", 10}, {"y", 20}};
    const json moved{{"type", "move"}, {"x", 10.0}, {"y", 20.0}};
    const std::string body = move.dump();
    const std::string prefix = R"(data: {"type":"a","pad":")";
    // fill makes longest exactly MAX_POINTER_LINE bytes including its LF; too_long is one byte
    // over.
    const std::size_t fill = MAX_POINTER_LINE - prefix.size() - 3;  // 3: `"}` and LF
    const std::string longest = prefix + std::string(fill, 'x') + "\"}\n";
    const std::string too_long = prefix + std::string(fill + 1, 'x') + "\"}\n";
    const struct {
        std::string name;
        std::string lines;
        std::vector<json> events;
    } cases[] = {
        {"LF endings", "data: " + body + "\ndata: " + body + "\n", {moved, moved}},
        {"CR LF endings", "data: " + body + "\r\ndata: " + body + "\r\n", {moved, moved}},
        {"CR endings run the lines together", "data: " + body + "\rdata: " + body + "\r", {}},
        {"blank lines and comments between events",
         "\n: keep-alive\n\r\nevent: pointer\ndata: " + body + "\n\n",
         {moved}},
        {"trailing blanks after the value", "data: " + body + " \t \r\n", {moved}},
        {"anything else after the value", "data: " + body + " x\ndata: " + body + "}\n", {}},
        {"prefix variants",
         "data:" + body + "\nData: " + body + "\n data: " + body + "\ndata:  " + body +
             "\ndata: \ndata:\n",
         {moved}},
        {"last line without LF", "data: " + body, {moved}},
        {"values that are not objects pass unchanged",
         "data: 42\ndata: [1,2]\ndata: \"s\"\n",
         {42, {1, 2}, "s"}},
        {"types only emitted",
         data({{"type", "Show"}}) + data({{"type", "hide "}}) + data({{"type", 3}}),
         {{{"type", "Show"}}, {{"type", "hide "}}, {{"type", 3}}}},
        {"x a number and y a string left alone",
         data({{"type", "move"}, {"x", 1}, {"y", "2"}}),
         {{{"type", "move"}, {"x", 1}, {"y", "2"}}}},
        {"a line of 1 MiB with its LF is taken", longest, {json::parse(longest.substr(6))}},
        {"a longer line is dropped and the stream goes on",
         too_long + "data: " + body + "\n",
         {moved}},
        {"invalid UTF-8 ends the stream",
         "data: " + body + "\n" + "data: {\"type\":\"\xff\"}\n" + "data: " + body + "\n",
         {moved}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointerStream stream;
        stream.push_stream(c.lines);
        stream.run();
        EXPECT_EQ(stream.server().request(0), STREAM_REQUEST);
        EXPECT_EQ(stream.events(), c.events);
        // Nothing reaches the panel window, and with no show, conceal or hide among these lines
        // there are no native calls.
        EXPECT_TRUE(stream.tray_app().delivered("panel", "pointer").empty());
        EXPECT_TRUE(stream.native_calls().empty());
    }
}

TEST(PointerStream, AnErrorAnswerGivesNoEvents) {
    PointerStream stream;
    // The JSON error answer is not an event stream, so its body is never read as a data line even
    // though it contains one.
    stream.server().push_answer(json_answer(R"({"error":"data: {}"})"));
    stream.run();
    EXPECT_TRUE(stream.events().empty());
}

TEST(PointerStream, ConvertsScreenPointsIntoOverlayPixels) {
    const struct {
        std::string name;
        std::vector<shell::Monitor> monitors;
        shell::PhysicalPosition overlay;
        json event;
        json expected;
    } cases[] = {
        {"overlay left of the primary",
         {monitor({-1920, 0}, {1920, 1080}), PRIMARY},
         {-1920, 0},
         {{"type", "click"}, {"x", -1900}, {"y", 10}, {"button", "left"}},
         {{"type", "click"}, {"x", 20.0}, {"y", 10.0}, {"button", "left"}}},
        {"scale 1.5",
         {monitor({0, 0}, {2880, 1620}, 1.5)},
         {0, 0},
         {{"type", "move"}, {"x", 300}, {"y", 150.0}},
         {{"type", "move"}, {"x", 200.0}, {"y", 100.0}}},
        {"both pairs of a drag",
         {monitor({-1920, 0}, {1920, 1080}), PRIMARY},
         {-1920, 0},
         {{"type", "drag"}, {"x", -1900}, {"y", 10}, {"toX", -1000}, {"toY", 500}, {"ms", 300}},
         {{"type", "drag"}, {"x", 20.0}, {"y", 10.0}, {"toX", 920.0}, {"toY", 500.0}, {"ms", 300}}},
        {"only the end point",
         {PRIMARY},
         {100, 0},
         {{"type", "drag"}, {"toX", 150}, {"toY", 50}},
         {{"type", "drag"}, {"toX", 50.0}, {"toY", 50.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointerStream stream(c.monitors);
        stream.place_overlay(c.overlay);
        stream.push_stream(data(c.event));
        stream.run();
        EXPECT_EQ(stream.events(), std::vector<json>{c.expected});
    }
}

TEST(PointerCoords, FallBackToTheOriginAndScaleOneWhenTheWindowCannotBeRead) {
    PointerStream stream({monitor({0, 0}, {2880, 1620}, 1.5)});
    stream.place_overlay({-100, 40});
    const shell::Window overlay = *stream.tray_app().app().window("pointer");
    // The overlay at (-100, 40) at scale 1.5: (200 + 100) / 1.5 = 200 and (190 - 40) / 1.5 = 100.
    // Once both reads fail, the origin (0, 0) and scale 1 leave the point as it is.
    EXPECT_EQ(to_pointer_coords(overlay, 200, 190), (shell::Point{200, 100}));

    stream.tray_app().backend().fail("window_outer_position", "refused");
    stream.tray_app().backend().fail("window_scale_factor", "refused");
    EXPECT_EQ(to_pointer_coords(overlay, 300, 150), (shell::Point{300, 150}));
}

TEST(PointerStream, ShowSetsTheCursorAsStartAndShowsTheOverlay) {
    PointerStream stream({monitor({-1920, 0}, {1920, 1080}), PRIMARY});
    stream.place_overlay({-1920, 0});
    stream.tray_app().backend().set_cursor({-1800, 100});
    // The cursor at (-1800, 100) with the overlay at -1920 gives start (120, 100). That start
    // replaces the one the first show sent, and it is added to the second show, which sent none.
    stream.hold_hides();  // the hide that ends the session with the stream
    stream.push_stream(data({{"type", "show"}, {"who", "agent"}, {"start", {{"x", 1}, {"y", 1}}}}) +
                       data({{"type", "show"}, {"x", -1900}, {"y", 10}}));
    stream.run();
    const json start{{"x", 120.0}, {"y", 100.0}};
    EXPECT_EQ(stream.events(),
              (std::vector<json>{{{"type", "show"}, {"who", "agent"}, {"start", start}},
                                 {{"type", "show"}, {"x", 20.0}, {"y", 10.0}, {"start", start}},
                                 {{"type", "hide"}}}));
    const auto shown = std::pair{stream.overlay_handle(), true};
    EXPECT_EQ(stream.native_calls(), (std::vector{shown, shown}));
}

// Without a cursor position, a start sent by the daemon is passed on unconverted, with its
// integers as sent.
TEST(PointerStream, ShowWithoutACursorPositionLeavesStartUntouched) {
    PointerStream stream;
    stream.tray_app().backend().fail("cursor_position", "refused");
    stream.hold_hides();  // the hide that ends the session with the stream
    stream.push_stream(data({{"type", "show"}}) +
                       data({{"type", "show"}, {"start", {{"x", 5}, {"y", 6}}}}));
    stream.run();
    EXPECT_EQ(stream.events(),
              (std::vector<json>{{{"type", "show"}},
                                 {{"type", "show"}, {"start", {{"x", 5}, {"y", 6}}}},
                                 {{"type", "hide"}}}));
    // The overlay is still shown because the session's final hide is held.
    EXPECT_EQ(stream.tray_app().backend().native_visible(stream.overlay_handle()), true);
}

// Conceal and reveal act only on the native window and are never delivered; the move and the
// closing hide are.
TEST(PointerStream, ConcealAndRevealSwitchTheOverlayWithoutReachingThePage) {
    PointerStream stream;
    stream.hold_hides();  // the hide that ends the session with the stream
    stream.push_stream(data({{"type", "conceal"}}) + data({{"type", "reveal"}}) +
                       data({{"type", "move"}, {"x", 1}, {"y", 1}}));
    stream.run();
    EXPECT_EQ(stream.events(),
              (std::vector<json>{{{"type", "move"}, {"x", 1.0}, {"y", 1.0}}, {{"type", "hide"}}}));
    EXPECT_EQ(stream.native_calls(), (std::vector{std::pair{stream.overlay_handle(), false},
                                                  std::pair{stream.overlay_handle(), true}}));
    // Shown natively: the shell's own show, which could activate the window, is never used.
    EXPECT_EQ(stream.tray_app().count("show_window"), 0u);
}

// The hides are not held, so the 400 ms wait ends at once. The hide then runs on the owner's side,
// which is why the test waits for the native call.
TEST(PointerStream, HideIsEmittedAndHidesTheOverlay400MillisecondsLater) {
    PointerStream stream;
    stream.push_stream(data({{"type", "hide"}}));
    stream.run();
    ASSERT_TRUE(stream.tray_app().wait_for_native_calls(1));
    EXPECT_EQ(stream.events(), (std::vector<json>{{{"type", "hide"}}}));
    EXPECT_EQ(stream.native_calls(), (std::vector{std::pair{stream.overlay_handle(), false}}));
    EXPECT_EQ(stream.hide_clock().sleeps(), std::vector{400ms});
}

TEST(PointerStream, AShowOrRevealAfterAHideCancelsThatHide) {
    for (const char* type : {"show", "reveal"}) {
        SCOPED_TRACE(type);
        PointerStream stream;
        const shell::NativeWindowHandle overlay = stream.overlay_handle();
        stream.hold_hides();
        stream.push_stream(data({{"type", "hide"}}));
        stream.run();
        // The hide's wait must have begun before the show or reveal arrives, or there would be
        // nothing to cancel.
        ASSERT_TRUE(stream.wait_for_hide_waits(1));
        stream.push_stream(data({{"type", type}}));
        stream.run();
        EXPECT_EQ(stream.native_calls(), (std::vector{std::pair{overlay, true}}));

        // The hide's time runs out: it was cancelled. The stream's end has ended the session
        // with a hide of its own; once the owner waits for that one's time, it has dealt with
        // the first.
        stream.end_hide_waits_so_far();
        ASSERT_TRUE(stream.wait_for_hide_waits(2));
        EXPECT_EQ(stream.native_calls(), (std::vector{std::pair{overlay, true}}));
        EXPECT_EQ(stream.tray_app().backend().native_visible(overlay), true);

        // A hide that nothing cancels hides the overlay when its time is up.
        stream.release_hides();
        ASSERT_TRUE(stream.tray_app().wait_for_native_calls(2));
        EXPECT_EQ(stream.native_calls(),
                  (std::vector{std::pair{overlay, true}, std::pair{overlay, false}}));
        EXPECT_EQ(stream.hide_clock().sleeps(), (std::vector{400ms, 400ms}));
    }
}

TEST(PointerStream, ASessionThatTheStreamLeavesOpenEndsWithTheStream) {
    const json show{{"type", "show"}};
    const json hide{{"type", "hide"}};
    const json conceal{{"type", "conceal"}};
    const json reveal{{"type", "reveal"}};
    const struct {
        std::string name;
        std::vector<json> sent;
        bool ended_by_the_host;
        std::vector<bool> overlay_shown;  // the native calls, in order
    } cases[] = {
        {"shown", {show, {{"type", "move"}}}, true, {true, false}},
        {"revealed", {reveal}, true, {true, false}},
        {"concealed", {show, conceal}, true, {true, false, false}},
        {"hidden, then revealed", {show, hide, reveal}, true, {true, true, false}},
        {"ended by its hide", {show, hide}, false, {true, false}},
        {"no session", {{{"type", "move"}}, conceal}, false, {false}},
    };
    // The expected types are derived from what was sent: conceal and reveal never reach the page,
    // and a session left open ends with a hide from the host. In "no session", the conceal still
    // hides the overlay natively.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointerStream stream;
        stream.hold_hides();
        std::string lines;
        std::vector<json> emitted;
        for (const json& event : c.sent) {
            lines += data(event);
            if (event != conceal && event != reveal) {
                emitted.push_back(event["type"]);
            }
        }
        if (c.ended_by_the_host) {
            emitted.push_back("hide");
        }
        stream.push_stream(lines);
        stream.run();
        std::vector<json> types;
        for (const json& event : stream.events()) {
            types.push_back(event["type"]);
        }
        EXPECT_EQ(types, emitted);
        // The overlay goes 400 ms after the session's end, as after any "hide".
        stream.release_hides();
        ASSERT_TRUE(stream.tray_app().wait_for_native_calls(c.overlay_shown.size()));
        std::vector<bool> shown;
        for (const auto& [handle, visible] : stream.native_calls()) {
            shown.push_back(visible);
        }
        EXPECT_EQ(shown, c.overlay_shown);
    }
}

// All 1000 hides are delivered, but the owner waits only once, for the first hide's 400 ms, and
// hides the overlay once.
TEST(PointerStream, HidesInARowKeepTheFirstOnesTimeAndCostOneWait) {
    PointerStream stream;
    const shell::NativeWindowHandle overlay = stream.overlay_handle();
    stream.hold_hides();
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        lines += data({{"type", "hide"}});
    }
    stream.push_stream(lines);
    stream.run();
    ASSERT_TRUE(stream.wait_for_hide_waits(1));
    EXPECT_EQ(stream.events().size(), 1000u);
    stream.release_hides();
    ASSERT_TRUE(stream.tray_app().wait_for_native_calls(1));
    EXPECT_EQ(stream.native_calls(), (std::vector{std::pair{overlay, false}}));
    EXPECT_EQ(stream.hide_clock().sleeps(), std::vector{400ms});
}

TEST(PointerStream, ConcealHidesAtOnceAndCancelsAWaitingHide) {
    PointerStream stream;
    const shell::NativeWindowHandle overlay = stream.overlay_handle();
    stream.hold_hides();
    stream.push_stream(data({{"type", "show"}}) + data({{"type", "hide"}}));
    stream.run();
    // The first hide's wait has begun, so the conceal that follows hides the overlay at once while
    // that wait is still held.
    ASSERT_TRUE(stream.wait_for_hide_waits(1));
    stream.push_stream(data({{"type", "conceal"}}));
    stream.run();
    const std::vector shown_then_hidden{std::pair{overlay, true}, std::pair{overlay, false}};
    EXPECT_EQ(stream.native_calls(), shown_then_hidden);
    // Releasing ends the first hide's wait, which the conceal cancelled. The new hide's wait is
    // then held, so the native calls must stay as they were.
    stream.release_hides();
    stream.hold_hides();
    stream.push_stream(data({{"type", "hide"}}));
    stream.run();
    ASSERT_TRUE(stream.wait_for_hide_waits(2));
    EXPECT_EQ(stream.native_calls(), shown_then_hidden);
}

TEST(PointerStream, AStopEndsAStreamThatTheDaemonHoldsOpen) {
    PointerStream stream;
    // hold leaves the connection open after the event, so the relay's read can end only through
    // the stop token.
    stream.server().push_answer(std::string(STREAM_HEAD) + data({{"type", "a"}}),
                                ScriptedAnswer::Then::hold);
    std::jthread relay([&](std::stop_token stop) {
        run_pointer_stream(stream.tray_app().app(), stream.tray_app().env(), stream.visibility(),
                           stop);
    });
    ASSERT_EQ(stream.server().request(0), STREAM_REQUEST);
    // A real-time deadline, since the relay runs on its own thread and the event arrives
    // asynchronously.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stream.events().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(stream.events(), (std::vector<json>{{{"type", "a"}}}));
    relay.request_stop();
    relay.join();  // does not come back unless the read on the held stream ends
    // A stop must not lead to a reconnect, so the server saw one connection only.
    EXPECT_EQ(stream.server().connection_count(), 1u);
    stream.server().close_held();
}

// Without a native handle no native call is made, but events still flow to the page.
TEST(PointerStream, WithoutANativeHandleTheOverlayKeepsItsVisibility) {
    PointerStream stream;
    stream.tray_app().backend().fail("window_native_handle", "refused");
    stream.push_stream(data({{"type", "show"}}) + data({{"type", "reveal"}}));
    stream.run();
    EXPECT_TRUE(stream.native_calls().empty());
    // The show, and the hide that ends the session with the stream.
    EXPECT_EQ(stream.events().size(), 2u);
}

// Without the overlay window nothing goes to the panel window either, and no native call is made.
TEST(PointerStream, WithoutTheOverlayWindowNothingIsConvertedShownOrDelivered) {
    TrayAppOptions options;
    options.adjust_context = [](shell::Context& context) {
        std::erase_if(context.windows,
                      [](const shell::WindowConfig& w) { return w.label == "pointer"; });
    };
    PointerStream stream({PRIMARY}, std::move(options));
    stream.push_stream(data({{"type", "show"}, {"x", 1}, {"y", 2}}) + data({{"type", "reveal"}}));
    stream.run();
    EXPECT_TRUE(stream.tray_app().delivered("panel", "pointer").empty());
    EXPECT_TRUE(stream.native_calls().empty());
}

TEST(PointerStream, ReconnectsTwoSecondsAfterTheStreamEnds) {
    PointerStream stream;
    stream.push_stream(data({{"type", "a"}}));
    // The middle answer ends with a reset connection instead of a normal close, and the relay
    // still waits 2000 ms and reconnects.
    stream.server().push_answer(std::string(STREAM_HEAD) + data({{"type", "b"}}),
                                ScriptedAnswer::Then::reset);
    stream.push_stream(data({{"type", "c"}}));
    // Three answers, each followed by a pause; the third pause stops the run.
    stream.run(3);
    EXPECT_EQ(stream.server().connection_count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stream.server().request(i), STREAM_REQUEST);
    }
    EXPECT_EQ(stream.events(),
              (std::vector<json>{{{"type", "a"}}, {{"type", "b"}}, {{"type", "c"}}}));
    EXPECT_EQ(stream.tray_app().clock().sleeps(), (std::vector{2000ms, 2000ms, 2000ms}));
}

TEST(PointerStream, RetriesEveryTwoSecondsUntilTheDaemonCanBeReached) {
    PointerStream stream;
    // With the descriptor gone, the first two attempts fail and pause. The second pause rewrites
    // it, so the third attempt connects, reads "a", and the stream's end brings the third pause.
    std::filesystem::remove(stream.home().data() / "local-api.json");
    stream.push_stream(data({{"type", "a"}}));
    std::size_t pauses = 0;
    stream.run(3, [&] {
        if (++pauses == 2) {
            stream.home().write_descriptor(stream.server().port(), "tok");
        }
    });
    EXPECT_EQ(stream.server().connection_count(), 1u);
    EXPECT_EQ(stream.events(), (std::vector<json>{{{"type", "a"}}}));
    EXPECT_EQ(stream.tray_app().clock().sleeps(), (std::vector(3, 2000ms)));
}

// Traced cases: monitors at x 0 to 1920 and 1920 to 4480, y -200 to 1240, give (0, -200) and 4480
// x 1440. Monitors at x -1280 to 1920, y 0 to 1124, give (-1280, 0) and 3200 x 1124.
TEST(PointerLayout, CoversTheBoundingBoxOfAllMonitors) {
    const struct {
        std::string name;
        std::vector<shell::Monitor> monitors;
        bool monitors_fail;
        shell::PhysicalPosition position;
        shell::PhysicalSize size;
    } cases[] = {
        {"two monitors",
         {PRIMARY, monitor({1920, -200}, {2560, 1440})},
         false,
         {0, -200},
         {4480, 1440}},
        {"monitor left of the primary",
         {PRIMARY, monitor({-1280, 100}, {1280, 1024})},
         false,
         {-1280, 0},
         {3200, 1124}},
        {"no monitors keeps the declared size", {}, false, {0, 0}, {400, 300}},
        {"a failing monitor query keeps it too", {PRIMARY}, true, {0, 0}, {400, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointerStream stream(c.monitors);
        if (c.monitors_fail) {
            stream.tray_app().backend().fail("monitors", "refused");
        }
        layout_pointer_window(stream.tray_app().app());
        EXPECT_TRUE(stream.tray_app().backend().flush());
        const shell::memory::WindowRecord overlay =
            stream.tray_app().backend().window("pointer").value();
        EXPECT_EQ(overlay.position, c.position);
        EXPECT_EQ(overlay.size, c.size);
        // Whatever the layout, the overlay lets clicks through, cannot take focus and stays hidden
        // until a session shows it.
        EXPECT_TRUE(overlay.ignore_cursor_events);
        EXPECT_FALSE(overlay.focusable);
        EXPECT_FALSE(overlay.visible);
    }
}

}  // namespace
