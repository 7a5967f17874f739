// The GTK backend in a real X session (see tests/e2e/xsession.py): one application for the whole
// program, since GTK and WebKit's web context can be started once per process. Its event loop
// runs on a thread of its own, as the process's main thread would; the tests drive it through
// the application handle and look at the X server with xwininfo and xdotool.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include "app_context.h"
#include "core/pages.h"
#include "embed.h"
#include "gtk/gtk_backend.h"
#include "gtk/x11_errors.h"
#include "os/native_window.h"
#include "shell/app.h"

// Last, since Xlib's macros (Status, None) would change the names above. The test is an X
// client of its own too.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace {

using shell::Json;
using namespace std::chrono_literals;

// An upper bound for things the X server, the window manager or a web process must do; reaching
// it is a failure, never a result.
constexpr auto patience = 20s;

// ---- fixture pages ----

// The only inline script that the policy lets run: its digest is in the page table.
constexpr const char* hashed_script = "window.hashedRan = true;";
constexpr const char* hashed_digest = "'sha256-qT8WreDvdpci8XQgMlsyWRbcVXFeMqwMM3Oh0wro/r4='";

constexpr const char* probe_page = R"(<!doctype html>
<html><head><meta charset="utf-8">
<style>#styled { color: rgb(1, 2, 3); }</style>
<script>window.inlineRan = true;</script>
<script>window.hashedRan = true;</script>
</head><body><p id="styled">probe</p><script src="probe.js"></script></body></html>
)";

// Checks what a page may and may not do, subscribes to one event and reports to the host.
constexpr const char* probe_script = R"('use strict';
(async () => {
  const page = location.pathname;
  const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
  const response = await fetch(location.href);
  const report = {
    page,
    policy: response.headers.get('content-security-policy'),
    contentType: response.headers.get('content-type'),
    inlineRan: window.inlineRan === true,
    hashedRan: window.hashedRan === true,
    styled: getComputedStyle(document.getElementById('styled')).color,
    echo: await settle(window.bridge.invoke('echo', { value: { text: 'grüße · …', list: [1, 2.5, null, true] } })),
    fail: await settle(window.bridge.invoke('fail', {})),
    hide: await settle(window.bridge.invoke('window.hide', {})),
    autostart: await settle(window.bridge.invoke('autostart.enable', {})),
    popup: window.open('quillory://app/pointer.html') === null,
  };
  const event = page === '/index.html' ? 'for-panel' : 'for-pointer';
  await window.bridge.listen(event, (payload) => window.bridge.invoke('delivered', { event, payload }));
  // Says how a payload arrived: as plain data, or as script that set a prototype.
  await window.bridge.listen('as-data', (payload) => window.bridge.invoke('as_data', {
    payload,
    ownProto: Object.hasOwn(payload, '__proto__'),
    plainPrototype: Object.getPrototypeOf(payload) === Object.prototype,
    polluted: ({}).polluted !== undefined,
  }));
  // Answers once the page has drawn a frame since the event came.
  await window.bridge.listen('frame', () =>
    requestAnimationFrame(() => requestAnimationFrame(() => window.bridge.invoke('framed', {}))));
  await window.bridge.invoke('report', report);
  // Refused: the page stays and can still call.
  location.href = 'data:text/html,<p>elsewhere</p>';
  setTimeout(() => window.bridge.invoke('still_here', {}), 300);
})();
)";

// An ordinary window below the overlay that says where it was clicked.
constexpr const char* witness_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>html, body { margin: 0; height: 100%; background: #2b6; }</style>
</head><body><script src="witness.js"></script></body></html>
)";
constexpr const char* witness_script = R"('use strict';
document.addEventListener('mousedown', (e) => window.bridge.invoke('clicked', { x: e.screenX, y: e.screenY }));
window.bridge.invoke('witness_ready', {});
)";

// Compressed as the page table's generator compresses the product's pages.
std::vector<std::uint8_t> brotli(std::string_view text) {
    auto compressed = embed_pages::brotli_compress(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    EXPECT_TRUE(compressed) << compressed.error();
    return compressed.value_or(std::vector<std::uint8_t>{});
}

// The program's real configuration (window table, policy, permissions, bridge scripts) with the
// fixture pages instead of the product's, and a third, ordinary window.
shell::Context fixture_context(std::vector<std::vector<std::uint8_t>>& storage) {
    shell::Context context = build_app_context(embedded_page_table());
    const std::vector<std::pair<std::string, std::string_view>> files = {
        {"/index.html", probe_page},     {"/pointer.html", probe_page},
        {"/probe.js", probe_script},     {"/witness.html", witness_page},
        {"/witness.js", witness_script},
    };
    context.pages = {};
    storage.reserve(files.size());
    for (const auto& [key, text] : files) {
        storage.push_back(brotli(text));
        context.pages.entries.push_back({key, storage.back()});
    }
    context.pages.global_digests = {{shell::CspDigestKind::script, hashed_digest}};
    shell::WindowConfig witness;
    witness.label = "witness";
    witness.page = "witness.html";
    witness.title = "witness";
    witness.width = 600;
    witness.height = 400;
    witness.visible = false;
    context.windows.push_back(witness);
    return context;
}

// ---- what the application saw ----

struct Call {
    std::string command;
    std::string window;
    Json args;
};

class Seen {
  public:
    void call(Call call) {
        add([&] { m_calls.push_back(std::move(call)); });
    }
    void tray(const shell::TrayEvent& event) {
        add([&] { m_tray.push_back(event); });
    }
    void menu(std::string_view id) {
        add([&] { m_menu.emplace_back(id); });
    }
    void window(const std::string& label, shell::WindowEventKind kind) {
        add([&] { m_window[label].push_back(kind); });
    }

    // The first call of `command` from `window`, waiting for it.
    std::optional<Call> wait_call(const std::string& command, const std::string& window) {
        std::optional<Call> found;
        wait([&] {
            for (const Call& c : m_calls) {
                if (c.command == command && c.window == window) {
                    found = c;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<Call> calls(const std::string& command) {
        std::lock_guard lock(m_mutex);
        std::vector<Call> found;
        for (const Call& c : m_calls) {
            if (c.command == command) {
                found.push_back(c);
            }
        }
        return found;
    }
    // Waits until `count` tray events have come, and gives them all.
    std::vector<shell::TrayEvent> tray_events(std::size_t count) {
        wait([&] { return m_tray.size() >= count; });
        std::lock_guard lock(m_mutex);
        return m_tray;
    }
    void clear_tray() {
        std::lock_guard lock(m_mutex);
        m_tray.clear();
    }
    bool wait_menu(const std::string& id) {
        return wait([&] { return std::find(m_menu.begin(), m_menu.end(), id) != m_menu.end(); });
    }
    bool saw_menu(const std::string& id) {
        std::lock_guard lock(m_mutex);
        return std::find(m_menu.begin(), m_menu.end(), id) != m_menu.end();
    }
    bool wait_window_event(const std::string& label, shell::WindowEventKind kind) {
        return wait([&] {
            const auto& events = m_window[label];
            return std::find(events.begin(), events.end(), kind) != events.end();
        });
    }
    void clear_window_events() {
        std::lock_guard lock(m_mutex);
        m_window.clear();
    }

  private:
    template <class Change>
    void add(Change change) {
        {
            std::lock_guard lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }
    template <class Predicate>
    bool wait(Predicate predicate) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, patience, predicate);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::vector<shell::TrayEvent> m_tray;
    std::vector<std::string> m_menu;
    std::map<std::string, std::vector<shell::WindowEventKind>> m_window;
};

// ---- the running application ----

// How far the backend's clock is ahead of the monotonic one: a test moves it on instead of
// waiting a minute.
std::atomic<std::int64_t> clock_ahead_us{0};

class Session {
  public:
    Session() {
        std::promise<shell::App> ready;
        auto app = ready.get_future();
        m_thread = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
        if (app.wait_for(patience * 3) != std::future_status::ready) {
            std::fprintf(stderr, "the application did not start\n");
            std::_Exit(1);
        }
        m_app.emplace(app.get());
    }
    ~Session() {
        m_app->exit(0);
        m_thread.join();
    }

    const shell::App& app() const { return *m_app; }
    Seen& seen() { return m_seen; }
    const shell::Context& context() const { return m_context; }

  private:
    void run(std::promise<shell::App>& ready) {
        shell::Builder builder(shell::gtk::make_backend(
            {.clock_us = [] { return g_get_monotonic_time() + clock_ahead_us.load(); }}));
        builder.on_command([this](const shell::App&, shell::Invocation& call) {
            const Json* args = std::get_if<Json>(&call.payload());
            const Json value = args == nullptr ? Json() : *args;
            if (call.command() == "echo") {
                call.resolve(value.value("value", Json()));
            } else if (call.command() == "fail") {
                call.reject("it failed: ü");
            } else {
                m_seen.call({call.command(), call.window_label(), value});
                call.resolve(nullptr);
            }
            return true;
        });
        builder.setup([this](const shell::App& app) -> shell::Status { return set_up(app); });
        auto application = builder.build(fixture_context(m_pages));
        if (!application) {
            std::fprintf(stderr, "the application was not built: %s\n",
                         application.error().c_str());
            std::_Exit(1);
        }
        m_context = application->handle().context();
        (void)application->run([&ready](const shell::App& app, const shell::RunEvent& event) {
            if (event.kind == shell::RunEventKind::ready) {
                ready.set_value(app);
            }
        });
    }

    shell::Status set_up(const shell::App& app) {
        for (const char* label : {"panel", "pointer", "witness"}) {
            app.window(label)->on_window_event(
                [this, label](const shell::WindowEvent& e) { m_seen.window(label, e.kind); });
        }
        auto first = app.create_menu_item({.id = "first", .text = "First"});
        auto separator = app.create_separator();
        auto second = app.create_menu_item({.id = "second", .text = "Second"});
        if (!first || !separator || !second) {
            return std::unexpected("no menu items");
        }
        auto menu = app.create_menu({*first, *separator, *second});
        if (!menu) {
            return std::unexpected(menu.error());
        }
        static const std::vector<std::uint8_t> pixels(16 * 16 * 4, 200);
        auto tray = app.create_tray({
            .id = "main",
            .icon = {16, 16, pixels},
            .tooltip = "quillory",
            .menu = *menu,
            .on_menu_click = [this](const shell::App&, std::string_view id) { m_seen.menu(id); },
            .on_event = [this](const shell::App&, const shell::TrayEvent& e) { m_seen.tray(e); },
        });
        if (!tray) {
            return std::unexpected(tray.error());
        }
        return {};
    }

    std::vector<std::vector<std::uint8_t>> m_pages;  // the Brotli streams the context points into
    shell::Context m_context;
    Seen m_seen;
    std::optional<shell::App> m_app;
    std::thread m_thread;
};

Session* session = nullptr;

class SessionEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { session = new Session(); }
    void TearDown() override {
        delete session;
        session = nullptr;
    }
};

// ---- the X server, seen from outside ----

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
            output.append(buffer.data(), n);
        }
        pclose(pipe);
    }
    return output;
}

// One line of `xwininfo -id`, such as "Map State" or "Override Redirect State".
std::string window_info(shell::NativeWindowHandle window, const std::string& field) {
    const std::string info = run("xwininfo -id " + std::to_string(window));
    const std::size_t at = info.find(field + ": ");
    if (at == std::string::npos) {
        return {};
    }
    // xwininfo lines some values up with more than one space.
    const std::size_t start = info.find_first_not_of(' ', at + field.size() + 1);
    return info.substr(start, info.find('\n', start) - start);
}

std::string active_window() {
    std::string id = run("xdotool getactivewindow 2>/dev/null");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
        id.pop_back();
    }
    return id;
}

// Polls something the X server or the window manager does in its own time.
template <class Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Once the page of `label` has drawn what it has.
void wait_painted(const std::string& label) {
    auto framed = [&] {
        std::size_t n = 0;
        for (const Call& c : session->seen().calls("framed")) {
            n += c.window == label ? 1 : 0;
        }
        return n;
    };
    const std::size_t before = framed();
    ASSERT_TRUE(session->app().emit_to(label, "frame", nullptr));
    EXPECT_TRUE(eventually([&] { return framed() > before; }));
}

void screenshot(const std::string& name) {
    if (const char* folder = std::getenv("QUILLORY_SCREENSHOTS")) {
        (void)run("mkdir -p '" + std::string(folder) + "' && import -window root '" + folder + "/" +
                  name + ".png'");
    }
}

// The X screen's size in physical pixels.
shell::PhysicalSize root_size() {
    const std::string info = run("xwininfo -root");
    auto field = [&](const std::string& name) -> std::uint32_t {
        const std::size_t at = info.find(name + ": ");
        return at == std::string::npos
                   ? 0
                   : static_cast<std::uint32_t>(std::stoul(info.substr(at + name.size() + 2)));
    };
    return {field("Width"), field("Height")};
}

// Runs `task` on the thread of GTK's loop, where GDK's display may be used, and waits for it.
void on_main(std::function<void()> task) {
    auto* job = new std::packaged_task<void()>(std::move(task));
    std::future<void> done = job->get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer it) -> gboolean {
            (*static_cast<std::packaged_task<void()>*>(it))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer it) { delete static_cast<std::packaged_task<void()>*>(it); });
    done.get();
}

shell::Window window(const std::string& label) {
    std::optional<shell::Window> found = session->app().window(label);
    EXPECT_TRUE(found) << label;
    return *found;
}

// GDK's one scale factor (GDK_SCALE) for the whole screen.
std::uint32_t scale() {
    return static_cast<std::uint32_t>(window("panel").scale_factor().value_or(0));
}

shell::NativeWindowHandle handle_of(const std::string& label) {
    auto handle = window(label).native_handle();
    EXPECT_TRUE(handle) << handle.error();
    return handle.value_or(0);
}

void click_at(double x, double y, const std::string& buttons = "click 1") {
    (void)run("xdotool mousemove " + std::to_string(static_cast<int>(x)) + " " +
              std::to_string(static_cast<int>(y)) + " " + buttons);
}

// The numbers of an xprop line such as "_NET_WORKAREA(CARDINAL) = 0, 0, 1280, 776".
std::vector<double> property_numbers(const std::string& line) {
    std::vector<double> numbers;
    std::istringstream rest(line.substr(line.find('=') + 1));
    std::string item;
    while (std::getline(rest, item, ',')) {
        numbers.push_back(std::stod(item));
    }
    return numbers;
}

// The X server's own rectangle of our XEmbed icon: the one window of this process that the
// tray embeds.
std::optional<shell::Rect> icon_window_rect() {
    std::istringstream ids(run("xdotool search --pid " + std::to_string(getpid()) + " ."));
    for (std::string id; ids >> id;) {
        if (run("xprop -id " + id + " _XEMBED_INFO").find("_XEMBED_INFO(") == std::string::npos) {
            continue;
        }
        const auto field = [&](const std::string& name) {
            return std::stod(window_info(std::stoul(id), name));
        };
        return shell::Rect{field("Absolute upper-left X"), field("Absolute upper-left Y"),
                           field("Width"), field("Height")};
    }
    return std::nullopt;
}

std::optional<shell::Rect> tray_rect() {
    std::optional<shell::Rect> rect;
    eventually([&] {
        auto now = session->app().tray_by_id("main")->rect();
        if (now && *now) {
            rect = **now;
        }
        return rect.has_value();
    });
    return rect;
}

// The processes below this one whose name is `name` (as the kernel keeps it, 15 bytes at most).
std::vector<pid_t> descendants_named(const std::string& name) {
    std::multimap<pid_t, std::pair<pid_t, std::string>> children;  // parent -> (pid, name)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string line;
        std::getline(std::ifstream(entry.path() / "stat"), line);
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) {
            continue;
        }
        const pid_t pid = std::atoi(line.c_str());
        const pid_t parent = std::atoi(line.c_str() + close + 4);
        children.emplace(parent, std::pair{pid, line.substr(open + 1, close - open - 1)});
    }
    std::vector<pid_t> found;
    std::vector<pid_t> frontier{getpid()};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
            if (it->second.second == name) {
                found.push_back(it->second.first);
            }
            frontier.push_back(it->second.first);
        }
    }
    return found;
}

std::vector<pid_t> web_process_ids() {
    return descendants_named("WebKitWebProces");
}

std::size_t web_processes() {
    return web_process_ids().size();
}

// The one web process that is none of `others`, once there is exactly one.
std::optional<pid_t> web_process_besides(const std::vector<pid_t>& others) {
    std::optional<pid_t> found;
    eventually([&] {
        std::vector<pid_t> now = web_process_ids();
        std::erase_if(now,
                      [&](pid_t pid) { return std::ranges::find(others, pid) != others.end(); });
        found = now.size() == 1 ? std::optional(now.front()) : std::nullopt;
        return found.has_value();
    });
    return found;
}

// A process stopped, as a hung page's would be, and let go on when the test ends.
class Stopped {
  public:
    explicit Stopped(pid_t pid) : m_pid(pid) { EXPECT_EQ(kill(m_pid, SIGSTOP), 0); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    ~Stopped() { (void)kill(m_pid, SIGCONT); }

  private:
    pid_t m_pid;
};

// The overlay shown from outside GTK, as the pointer stream shows it, for as long as it lives.
class OverlayShown {
  public:
    OverlayShown() { EXPECT_TRUE(m_windows.show(handle_of("pointer"))); }
    OverlayShown(const OverlayShown&) = delete;
    OverlayShown& operator=(const OverlayShown&) = delete;
    ~OverlayShown() {
        EXPECT_TRUE(m_windows.hide(handle_of("pointer")));
        EXPECT_TRUE(eventually([] { return !window("pointer").is_visible().value_or(true); }));
    }

  private:
    os::NativeWindows m_windows;
};

std::size_t reports_from(const std::string& label) {
    std::size_t n = 0;
    for (const Call& c : session->seen().calls("report")) {
        n += c.window == label ? 1 : 0;
    }
    return n;
}

// ---- the tests ----

TEST(GtkWindows, StartHiddenAtTheirConfiguredSizes) {
    struct Case {
        const char* label;
        shell::PhysicalSize size;
        const char* override_redirect;  // the overlay is left alone by the window manager
    };
    for (const Case& c : {Case{"panel", {380, 540}, "no"}, Case{"pointer", {400, 300}, "yes"}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(window(c.label).is_visible(), false);
        EXPECT_EQ(window(c.label).outer_size(),
                  (shell::PhysicalSize{c.size.width * scale(), c.size.height * scale()}));
        const shell::NativeWindowHandle handle = handle_of(c.label);
        EXPECT_EQ(window_info(handle, "Map State"), "IsUnMapped");
        EXPECT_EQ(window_info(handle, "Override Redirect State"), c.override_redirect);
    }
    // The configuration's default window icon, which the window names none of its own.
    const shell::Image& icon = session->context().default_window_icon.value();
    const std::string size = std::to_string(icon.width) + " x " + std::to_string(icon.height);
    EXPECT_NE(run("xprop -id " + std::to_string(handle_of("panel")) + " _NET_WM_ICON")
                  .find("Icon (" + size + ")"),
              std::string::npos);
}

TEST(GtkPages, ServedWithThePolicyAndAnsweredThroughTheChannel) {
    const OverlayShown shown;  // the overlay's page is there while it shows
    const shell::Context& context = session->context();
    const std::string policy = shell::core::complete_policy(context.content_security_policy,
                                                            context.pages.global_digests, {});
    for (const char* label : {"panel", "pointer"}) {
        SCOPED_TRACE(label);
        std::optional<Call> report = session->seen().wait_call("report", label);
        ASSERT_TRUE(report);
        const Json& r = report->args;
        EXPECT_EQ(r["policy"], policy);
        EXPECT_EQ(r["contentType"], "text/html; charset=utf-8");
        EXPECT_EQ(r["inlineRan"], false);
        EXPECT_EQ(r["hashedRan"], true);
        EXPECT_EQ(r["styled"], "rgb(1, 2, 3)");
        // A host command's promise resolves with its value or rejects with its text.
        EXPECT_EQ(r["echo"], Json::parse(R"({"value": {"text": "grüße · …",
                                                        "list": [1, 2.5, null, true]}})"));
        EXPECT_EQ(r["fail"], Json({{"error", "it failed: ü"}}));
        // Built-ins that are not granted are refused, naming the command, and change nothing.
        EXPECT_NE(r["hide"]["error"].get<std::string>().find("window.hide"), std::string::npos);
        EXPECT_NE(r["autostart"]["error"].get<std::string>().find("autostart.enable"),
                  std::string::npos);
        // The panel stays hidden; the overlay shows, as it did before its page asked.
        EXPECT_EQ(window(label).is_visible(), std::string_view(label) == "pointer");
    }
}

TEST(GtkPages, StayWithinTheOrigin) {
    const OverlayShown shown;
    for (const char* label : {"panel", "pointer"}) {
        SCOPED_TRACE(label);
        std::optional<Call> report = session->seen().wait_call("report", label);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->args["popup"], true);
        // The page that asked to go elsewhere is still there.
        EXPECT_TRUE(session->seen().wait_call("still_here", label));
    }
}

TEST(GtkPages, AnEmittedEventReachesOnlyTheListeningPage) {
    const OverlayShown shown;
    for (const char* label : {"panel", "pointer"}) {
        ASSERT_TRUE(session->seen().wait_call("report", label)) << label;
    }
    const Json payload = {{"text", "ünï ·"}, {"n", 3}};
    ASSERT_TRUE(session->app().emit("for-pointer", payload));
    ASSERT_TRUE(session->app().emit("for-panel", payload));
    std::optional<Call> to_pointer = session->seen().wait_call("delivered", "pointer");
    std::optional<Call> to_panel = session->seen().wait_call("delivered", "panel");
    ASSERT_TRUE(to_pointer && to_panel);
    EXPECT_EQ(to_pointer->args, Json({{"event", "for-pointer"}, {"payload", payload}}));
    EXPECT_EQ(to_panel->args, Json({{"event", "for-panel"}, {"payload", payload}}));
    EXPECT_EQ(session->seen().calls("delivered").size(), 2u);
}

// The payload is handed over as its JSON text and parsed by the bridge, so no member name and no
// character in a text is taken as script.
TEST(GtkPages, AnEventPayloadIsDataWhateverItsMemberNames) {
    ASSERT_TRUE(session->seen().wait_call("report", "panel"));
    const Json payload = Json::parse(R"({"__proto__": {"polluted": true}, "state": "idle",
        "text": "a\u2028b\u2029c </script> \"); window.polluted = 1; (\"", "list": [{"__proto__": null}]})");
    ASSERT_TRUE(session->app().emit_to("panel", "as-data", payload));
    std::optional<Call> seen = session->seen().wait_call("as_data", "panel");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->args, Json({{"payload", payload},
                                {"ownProto", true},
                                {"plainPrototype", true},
                                {"polluted", false}}));
}

// The overlay's view is made when the overlay shows, in a web process of its own, and goes
// with its process a few seconds after the overlay hid. What is emitted to it while its page is
// being made reaches that page in order, once each.
TEST(GtkPages, TheOverlaysViewLivesWhileItShowsAndMissesNoEvent) {
    ASSERT_TRUE(session->seen().wait_call("report", "panel"));
    ASSERT_TRUE(session->seen().wait_call("witness_ready", "witness"));
    auto held_numbers = [] {
        std::vector<int> numbers;
        for (const Call& c : session->seen().calls("delivered")) {
            if (c.window == "pointer" && c.args["payload"].contains("held")) {
                numbers.push_back(c.args["payload"]["held"].get<int>());
            }
        }
        return numbers;
    };
    std::vector<int> sent;
    for (int shows = 0; shows < 2; ++shows) {
        SCOPED_TRACE(shows);
        // Hidden, the overlay has no page: the panel's process and the witness's only.
        ASSERT_TRUE(eventually([] { return web_processes() == 2; })) << web_processes();
        {
            const OverlayShown shown;
            // At once after the map, while the view is still being made.
            for (int i = 0; i < 3; ++i) {
                sent.push_back(static_cast<int>(sent.size()) + 1);
                ASSERT_TRUE(
                    session->app().emit_to("pointer", "for-pointer", Json{{"held", sent.back()}}));
            }
            EXPECT_TRUE(eventually([&] { return held_numbers().size() >= sent.size(); }));
            EXPECT_EQ(web_processes(), 3u);
        }
        EXPECT_EQ(held_numbers(), sent);
    }
    ASSERT_TRUE(eventually([] { return web_processes() == 2; })) << web_processes();
    EXPECT_EQ(held_numbers(), sent) << "an event reached the overlay's page twice";
}

// A page whose process hangs never says whether it keeps its view: past the deadline of the
// question it counts as keeping nothing, and the view goes with its process as after any session.
TEST(GtkPages, AnOverlayPageThatCannotAnswerLosesItsViewAfterTheDeadline) {
    ASSERT_TRUE(eventually([] { return web_processes() == 2; })) << web_processes();
    const std::vector<pid_t> others = web_process_ids();
    std::optional<pid_t> overlay_process;
    {
        const std::size_t reports = reports_from("pointer");
        const OverlayShown shown;
        ASSERT_TRUE(eventually([&] { return reports_from("pointer") > reports; }));
        overlay_process = web_process_besides(others);
        ASSERT_TRUE(overlay_process);
    }
    const auto hidden = std::chrono::steady_clock::now();
    const Stopped stopped(*overlay_process);
    EXPECT_TRUE(eventually([&] { return web_processes() == 2; })) << web_processes();
    // The 5 s that an unmapped overlay keeps its view, the second that its page has to answer,
    // and the end of its process.
    EXPECT_LT(std::chrono::steady_clock::now() - hidden, 8s);
}

// A window whose web process ends a fourth time within a minute is given up; shown again a
// minute on, its page is made again and draws.
TEST(GtkPages, AWindowGivenUpIsTriedAgainWhenItShowsAMinuteOn) {
    ASSERT_TRUE(eventually([] { return web_processes() == 2; })) << web_processes();
    std::vector<pid_t> others = web_process_ids();
    std::size_t reports = reports_from("pointer");
    {
        const OverlayShown shown;
        for (int end = 1; end <= 4; ++end) {
            SCOPED_TRACE(end);
            // The page of the overlay, first or made again, is there.
            ASSERT_TRUE(eventually([&] { return reports_from("pointer") >= reports + 1; }));
            reports = reports_from("pointer");
            std::optional<pid_t> overlay_process = web_process_besides(others);
            ASSERT_TRUE(overlay_process);
            ASSERT_EQ(kill(*overlay_process, SIGKILL), 0);
            others.push_back(*overlay_process);
        }
        // Given up: no page while it shows.
        EXPECT_TRUE(eventually([] { return web_processes() == 2; })) << web_processes();
    }
    clock_ahead_us += 61 * G_USEC_PER_SEC;
    reports = reports_from("pointer");
    const OverlayShown shown;
    EXPECT_TRUE(eventually([&] { return reports_from("pointer") > reports; }));
    wait_painted("pointer");
}

TEST(GtkScreen, MonitorsAndCursorInPhysicalPixels) {
    auto monitors = session->app().monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    const shell::Monitor& m = monitors->front();
    const shell::PhysicalSize root = root_size();
    const char* gdk_scale = std::getenv("GDK_SCALE");
    EXPECT_EQ(m.position, (shell::PhysicalPosition{0, 0}));
    EXPECT_EQ(m.size, root);
    EXPECT_EQ(m.scale_factor, gdk_scale == nullptr ? 1.0 : std::stod(gdk_scale));
    // The tray's strut at the bottom is outside the work area, which is the window manager's
    // to the pixel, also where it ends at an odd one at scale 2.
    EXPECT_EQ(m.work_position, (shell::PhysicalPosition{0, 0}));
    EXPECT_EQ(m.work_size.width, root.width);
    EXPECT_LT(m.work_size.height, root.height);
    const std::vector<double> work = property_numbers(run("xprop -root _NET_WORKAREA"));
    ASSERT_GE(work.size(), 4u);
    EXPECT_EQ(m.work_size.height, work[3]);
    auto primary = session->app().primary_monitor();
    ASSERT_TRUE(primary && *primary);
    EXPECT_EQ(**primary, m);

    // Odd numbers, which logical pixels at scale 2 would round away.
    (void)run("xdotool mousemove 123 457");
    EXPECT_TRUE(eventually([] {
        auto at = session->app().cursor_position();
        return at && *at == shell::Point{123, 457};
    }));
}

// Any client may set the root window's _NET_CURRENT_DESKTOP. An index that names no entry of
// _NET_WORKAREA gives no work area: the monitor's own area stands for it.
TEST(GtkScreen, ADesktopThatTheWorkAreasDoNotListHasNone) {
    const std::vector<double> work = property_numbers(run("xprop -root _NET_WORKAREA"));
    ASSERT_GE(work.size(), 4u);
    const std::vector<double> current = property_numbers(run("xprop -root _NET_CURRENT_DESKTOP"));
    ASSERT_EQ(current.size(), 1u);
    const auto set_desktop = [](std::uint64_t index) {
        (void)run("xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP " +
                  std::to_string(index));
    };
    struct Case {
        const char* name;
        std::uint64_t index;
        bool listed;
    };
    const std::size_t desktops = work.size() / 4;
    for (const Case& c :
         {Case{"the last listed", desktops - 1, true}, Case{"one past the list", desktops, false},
          Case{"the largest CARDINAL, which Xlib gives as -1", 0xFFFFFFFF, false}}) {
        SCOPED_TRACE(c.name);
        set_desktop(c.index);
        auto monitors = session->app().monitors();
        ASSERT_TRUE(monitors) << monitors.error();
        ASSERT_EQ(monitors->size(), 1u);
        const shell::Monitor& m = monitors->front();
        if (c.listed) {
            const double* area = &work[4 * c.index];
            EXPECT_EQ(m.work_position,
                      (shell::PhysicalPosition{static_cast<std::int32_t>(area[0]),
                                               static_cast<std::int32_t>(area[1])}));
            EXPECT_EQ(m.work_size, (shell::PhysicalSize{static_cast<std::uint32_t>(area[2]),
                                                        static_cast<std::uint32_t>(area[3])}));
        } else {
            EXPECT_EQ(m.work_position, m.position);
            EXPECT_EQ(m.work_size, m.size);
        }
    }
    set_desktop(static_cast<std::uint64_t>(current.front()));
}

TEST(GtkTray, IconIsEmbeddedWithItsRectangle) {
    std::optional<shell::Rect> rect = tray_rect();
    ASSERT_TRUE(rect);
    EXPECT_GT(rect->width, 1);
    EXPECT_GT(rect->height, 1);
    const shell::PhysicalSize root = root_size();
    EXPECT_GE(rect->x, 0);
    EXPECT_LE(rect->x + rect->width, root.width);
    EXPECT_LE(rect->y + rect->height, root.height);
    // trayer sits at the bottom edge.
    EXPECT_GT(rect->y + rect->height, root.height - 60.0);
    // The X server's pixels, also at odd ones at scale 2.
    EXPECT_EQ(rect, icon_window_rect());
}

// A click of each button, the left first: any event that GTK would add to the left click comes
// before the middle one's.
TEST(GtkTray, ClicksReachTheHandlerAsPressAndOneRelease) {
    std::optional<shell::Rect> rect = tray_rect();
    ASSERT_TRUE(rect);
    session->seen().clear_tray();
    const double x = rect->x + rect->width / 2;
    click_at(x, rect->y + rect->height / 2, "click 1 click 2");
    const std::vector<shell::TrayEvent> events = session->seen().tray_events(4);
    using B = shell::MouseButton;
    using S = shell::ButtonState;
    const std::vector<std::pair<B, S>> expected = {{B::left, S::pressed},
                                                   {B::left, S::released},
                                                   {B::middle, S::pressed},
                                                   {B::middle, S::released}};
    ASSERT_GE(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, shell::TrayEventKind::click);
        EXPECT_EQ(events[i].button, expected[i].first);
        EXPECT_EQ(events[i].state, expected[i].second);
        EXPECT_NEAR(events[i].position.x, x, 1);
    }
}

// The menu takes the keyboard once it is open: keys sent while the right button is down choose
// the first item if the menu opened on the press, and those sent after the release the second.
TEST(GtkTray, MenuOpensOnTheRightButtonsRelease) {
    std::optional<shell::Rect> rect = tray_rect();
    ASSERT_TRUE(rect);
    session->seen().clear_tray();
    click_at(rect->x + rect->width / 2, rect->y + rect->height / 2,
             "mousedown 3 sleep 0.3 key Down Return mouseup 3 sleep 0.3 key Down Down Return");
    EXPECT_TRUE(session->seen().wait_menu("second"));
    EXPECT_FALSE(session->seen().saw_menu("first"));
    const std::vector<shell::TrayEvent> events = session->seen().tray_events(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].button, shell::MouseButton::right);
    EXPECT_EQ(events[0].state, shell::ButtonState::pressed);
    EXPECT_EQ(events[1].button, shell::MouseButton::right);
    EXPECT_EQ(events[1].state, shell::ButtonState::released);
}

TEST(GtkTray, DoubleClick) {
    std::optional<shell::Rect> rect = tray_rect();
    ASSERT_TRUE(rect);
    session->seen().clear_tray();
    click_at(rect->x + rect->width / 2, rect->y + rect->height / 2,
             "click --repeat 2 --delay 60 1");
    const std::vector<shell::TrayEvent> events = session->seen().tray_events(5);
    ASSERT_EQ(events.size(), 5u);
    using K = shell::TrayEventKind;
    using S = shell::ButtonState;
    const std::vector<std::pair<K, S>> expected = {{K::click, S::pressed},
                                                   {K::click, S::released},
                                                   {K::click, S::pressed},
                                                   {K::double_click, S::pressed},
                                                   {K::click, S::released}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, expected[i].first);
        EXPECT_EQ(events[i].state, expected[i].second);
        EXPECT_EQ(events[i].button, shell::MouseButton::left);
    }
}

// ---- the tray over the session bus ----

// What of a StatusNotifierWatcher the tray uses.
constexpr const char* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>)xml";

// A StatusNotifierWatcher with a host, as a desktop's panel has one, on a connection of its
// own to the session's bus: while it lives the tray is an item on the bus. Its calls are served
// on GTK's loop, the process's default main context.
class Watcher {
  public:
    Watcher() {
        GError* error = nullptr;
        m_connection = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (m_connection == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        m_info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
        static const GDBusInterfaceVTable vtable{&Watcher::method, &Watcher::property, nullptr, {}};
        m_registration = g_dbus_connection_register_object(m_connection, "/StatusNotifierWatcher",
                                                           m_info->interfaces[0], &vtable, this,
                                                           nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 answer = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        EXPECT_EQ(answer, 1u) << "the watcher's name is not ours";
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher() {
        if (m_connection == nullptr) {
            return;
        }
        g_dbus_connection_unregister_object(m_connection, m_registration);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        g_dbus_node_info_unref(m_info);
    }

    // The bus name of the first item that registered, waiting for it.
    std::optional<std::string> item() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, patience, [&] { return !m_items.empty(); });
        return m_items.empty() ? std::nullopt : std::optional(m_items.front());
    }

    // A call to `name`'s object `path`, answered within the patience; null when it failed.
    GVariant* call(const std::string& name, const char* path, const char* interface,
                   const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, name.c_str(), path, interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<int>(std::chrono::milliseconds(patience).count()), nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

  private:
    static void method(GDBusConnection*, const char* sender, const char*, const char*,
                       const char* name, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer self) {
        if (g_str_equal(name, "RegisterStatusNotifierItem")) {
            const char* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            auto* watcher = static_cast<Watcher*>(self);
            {
                std::lock_guard lock(watcher->m_mutex);
                // An item names itself by its bus name or by its object's path.
                watcher->m_items.emplace_back(service[0] == '/' ? sender : service);
            }
            watcher->m_changed.notify_all();
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char*,
                              GError**, gpointer) {
        return g_variant_new_boolean(TRUE);  // IsStatusNotifierHostRegistered
    }

    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_info = nullptr;
    guint m_registration = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_items;
};

// Any peer on the session bus may ask for the menu's layout to any depth: a negative one asks
// for every level, INT_MIN too.
TEST(GtkTrayOverTheBus, TheMenusLayoutToAnyDepth) {
    {
        Watcher watcher;
        std::optional<std::string> item = watcher.item();
        ASSERT_TRUE(item);
        GVariant* menu =
            watcher.call(*item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        ASSERT_NE(menu, nullptr);
        GVariant* path = nullptr;
        g_variant_get(menu, "(v)", &path);
        const std::string menu_path = g_variant_get_string(path, nullptr);
        g_variant_unref(path);
        g_variant_unref(menu);

        const std::string entries =
            "[<(1, {'label': <'First'>, 'enabled': <true>}, @av [])>, "
            "<(2, {'type': <'separator'>}, @av [])>, "
            "<(3, {'label': <'Second'>, 'enabled': <true>}, @av [])>]";
        struct Case {
            const char* name;
            int depth;
            std::string children;
        };
        for (const Case& c :
             {Case{"the lowest int", INT_MIN, entries}, Case{"all levels", -1, entries},
              Case{"one level", 1, entries}, Case{"the menu alone", 0, "[]"}}) {
            SCOPED_TRACE(c.name);
            GVariant* layout =
                watcher.call(*item, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, c.depth, g_variant_new_strv(nullptr, 0)));
            ASSERT_NE(layout, nullptr);
            gchar* text = g_variant_print(layout, FALSE);
            EXPECT_EQ(std::string(text),
                      "(1, (0, {'children-display': <'submenu'>}, " + c.children + "))");
            g_free(text);
            g_variant_unref(layout);
        }
    }
    // With the watcher gone the icon is back in the XEmbed tray.
    EXPECT_TRUE(eventually([] { return icon_window_rect().has_value(); }));
}

// Shows the witness window and gives it the focus, as the user's own window.
void focus_witness() {
    shell::Window witness = window("witness");
    ASSERT_TRUE(witness.show());
    ASSERT_TRUE(session->seen().wait_call("witness_ready", "witness"));
    const std::string id = std::to_string(handle_of("witness"));
    ASSERT_TRUE(eventually([&] {
        (void)witness.set_focus();
        return active_window() == id;
    }));
}

TEST(GtkWindows, PanelPlacedShownAndFocusedReportsFocusLoss) {
    shell::Window panel = window("panel");
    focus_witness();
    session->seen().clear_window_events();
    // Odd pixels, which GDK's logical ones at scale 2 cannot reach.
    ASSERT_TRUE(panel.set_position({201, 121}));
    ASSERT_TRUE(panel.show());
    ASSERT_TRUE(panel.set_focus());
    EXPECT_TRUE(session->seen().wait_window_event("panel", shell::WindowEventKind::focus_gained));
    // The window manager names the active window after the focus has moved.
    EXPECT_TRUE(eventually([&] { return active_window() == std::to_string(handle_of("panel")); }));
    EXPECT_EQ(panel.is_visible(), true);
    // The window manager takes the move after it has mapped the window.
    EXPECT_TRUE(eventually([&] {
        return window_info(handle_of("panel"), "Absolute upper-left X") == "201" &&
               window_info(handle_of("panel"), "Absolute upper-left Y") == "121";
    }));
    EXPECT_EQ(panel.outer_position(), (shell::PhysicalPosition{201, 121}));
    // No frame around it, and no taskbar or pager entry.
    EXPECT_EQ(panel.outer_size(), (shell::PhysicalSize{380 * scale(), 540 * scale()}));
    const std::string state =
        run("xprop -id " + std::to_string(handle_of("panel")) + " _NET_WM_STATE");
    for (const char* flag :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(state.find(flag), std::string::npos) << flag << " in " << state;
    }
    // The page listens for "frame" before it reports; an event sent to a page that is still
    // loading is kept only for the first event it subscribes to.
    ASSERT_TRUE(session->seen().wait_call("report", "panel"));
    wait_painted("panel");
    screenshot("gtk_panel");

    ASSERT_TRUE(window("witness").set_focus());
    EXPECT_TRUE(session->seen().wait_window_event("panel", shell::WindowEventKind::focus_lost));

    // Closed from the window manager, the panel is hidden and stays for the next opening.
    ASSERT_TRUE(panel.set_focus());
    ASSERT_TRUE(eventually([&] { return active_window() == std::to_string(handle_of("panel")); }));
    (void)run("xdotool key alt+F4");
    EXPECT_TRUE(
        session->seen().wait_window_event("panel", shell::WindowEventKind::close_requested));
    EXPECT_TRUE(eventually([&] { return panel.is_visible() == false; }));
    ASSERT_TRUE(panel.show());
    EXPECT_TRUE(
        eventually([&] { return window_info(handle_of("panel"), "Map State") == "IsViewable"; }));
    ASSERT_TRUE(panel.hide());
    EXPECT_EQ(panel.is_visible(), false);
    EXPECT_TRUE(
        eventually([&] { return window_info(handle_of("panel"), "Map State") == "IsUnMapped"; }));
}

TEST(GtkWindows, OverlayShownFromAWorkerTakesNoFocusAndLetsClicksThrough) {
    focus_witness();
    const std::string witness = active_window();
    shell::Window overlay = window("pointer");
    const shell::PhysicalSize root = root_size();
    ASSERT_TRUE(overlay.set_position({0, 0}));
    ASSERT_TRUE(overlay.set_size(root));
    ASSERT_TRUE(overlay.set_ignore_cursor_events(true));
    ASSERT_TRUE(overlay.set_focusable(false));
    EXPECT_EQ(overlay.outer_size(), root);
    EXPECT_EQ(overlay.outer_position(), (shell::PhysicalPosition{0, 0}));

    // A page made for this showing, so that it listens to all it listens to when it draws.
    ASSERT_TRUE(eventually([] { return web_processes() == 2; })) << web_processes();
    const std::size_t reports = reports_from("pointer");

    // As the pointer stream does: the handle from the main thread, the map on this one.
    os::NativeWindows windows;
    auto on_worker = [&windows](bool show) {
        return std::async(std::launch::async,
                          [show, &windows] {
                              const shell::NativeWindowHandle handle = handle_of("pointer");
                              return show ? windows.show(handle) : windows.hide(handle);
                          })
            .get();
    };
    const auto shown = on_worker(true);
    ASSERT_TRUE(shown) << shown.error();
    const shell::NativeWindowHandle handle = handle_of("pointer");
    EXPECT_EQ(window_info(handle, "Map State"), "IsViewable");
    EXPECT_TRUE(eventually([&] { return overlay.is_visible().value_or(false); }));
    EXPECT_EQ(active_window(), witness);

    auto at = window("witness").outer_position();
    ASSERT_TRUE(at);
    const int x = at->x + 300;
    const int y = at->y + 200;
    click_at(x, y);
    std::optional<Call> clicked = session->seen().wait_call("clicked", "witness");
    ASSERT_TRUE(clicked);
    // The page counts in CSS pixels, which are logical.
    const int s = static_cast<int>(scale());
    EXPECT_EQ(clicked->args, Json({{"x", x / s}, {"y", y / s}}));
    EXPECT_EQ(active_window(), witness);
    EXPECT_TRUE(eventually([&] { return reports_from("pointer") > reports; }));
    wait_painted("pointer");
    screenshot("gtk_overlay");

    const auto hidden = on_worker(false);
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_EQ(window_info(handle, "Map State"), "IsUnMapped");
    EXPECT_TRUE(eventually([&] { return !overlay.is_visible().value_or(true); }));
}

// Run in a session with a compositing manager and in one without (QUILLORY_X_COMPOSITOR=none).
TEST(GtkWindows, OverlayPlacedWhileHiddenIsMappedAtTheExactPixel) {
    shell::Window overlay = window("pointer");
    // Odd pixels, which GDK's logical ones at scale 2 cannot reach; the map comes from outside
    // GTK, as the pointer stream's does.
    ASSERT_TRUE(overlay.set_position({3, 5}));
    os::NativeWindows windows;
    const shell::NativeWindowHandle handle = handle_of("pointer");
    ASSERT_TRUE(windows.show(handle));
    EXPECT_TRUE(eventually([&] {
        return window_info(handle, "Absolute upper-left X") == "3" &&
               window_info(handle, "Absolute upper-left Y") == "5";
    }));
    EXPECT_TRUE(eventually([&] { return overlay.is_visible().value_or(false); }));
    EXPECT_EQ(overlay.outer_position(), (shell::PhysicalPosition{3, 5}));
    ASSERT_TRUE(windows.hide(handle));
    EXPECT_TRUE(eventually([&] { return !overlay.is_visible().value_or(true); }));
    ASSERT_TRUE(overlay.set_position({0, 0}));
}

TEST(GtkNativeWindow, ASeeThroughWindowIsShownOnlyWhereItIsBlended) {
    const char* compositor = std::getenv("QUILLORY_X_COMPOSITOR");
    const bool blended = compositor == nullptr || std::string_view(compositor) != "none";
    const shell::NativeWindowHandle handle = handle_of("pointer");
    os::NativeWindows windows;
    // The session's compositing manager may still be starting.
    std::expected<void, std::string> shown;
    if (blended) {
        EXPECT_TRUE(eventually([&] {
            shown = windows.show(handle, os::Blending::required);
            return shown.has_value();
        })) << shown.error();
    } else {
        EXPECT_FALSE(windows.show(handle, os::Blending::required));
    }
    EXPECT_EQ(window_info(handle, "Map State"), blended ? "IsViewable" : "IsUnMapped");
    ASSERT_TRUE(windows.hide(handle));
    EXPECT_EQ(window_info(handle, "Map State"), "IsUnMapped");
    EXPECT_TRUE(eventually([&] { return !window("pointer").is_visible().value_or(true); }));
}

// ---- X errors ----

TEST(GtkXErrors, OnlyAWindowOrDrawableThatIsGoneCountsAsGone) {
    struct Case {
        const char* name;
        std::uint8_t code;
        shell::gtk::XErrorKind kind;
    };
    using shell::gtk::XErrorKind;
    for (const Case& c :
         {Case{"BadWindow", BadWindow, XErrorKind::gone},
          Case{"BadDrawable", BadDrawable, XErrorKind::gone},
          Case{"BadPixmap: the program's own pixmaps", BadPixmap, XErrorKind::other},
          Case{"BadMatch", BadMatch, XErrorKind::other},
          Case{"BadAtom", BadAtom, XErrorKind::other},
          Case{"an extension's error", 151, XErrorKind::other}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::gtk::x_error_kind(c.code), c.kind);
    }
    EXPECT_EQ(shell::gtk::x_error_line(
                  "quillory", {.error_code = BadWindow, .request_code = 2, .resource = 0x1e00003}),
              "quillory: an X request named a window that is gone (BadWindow from request 2.0 on "
              "resource 0x1e00003); such errors are ignored and not reported again\n");
    EXPECT_EQ(shell::gtk::x_error_line(
                  "quillory",
                  {.error_code = 151, .request_code = 131, .minor_code = 4, .resource = 0x2a}),
              "quillory: X error error 151 from request 131.4 on resource 0x2a; the program goes "
              "on\n");
}

// Several errors met in one pass of the loop are said each as it is, whatever came before or
// after it, and an error that a trap took is not said.
TEST(GtkXErrors, EachOfSeveralErrorsInOnePassIsSaidExactly) {
    Window gone = 0;
    on_main([&] {
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(x, gone);
    });
    constexpr Atom no_atom = 0x7ffffff;
    const auto no_such_atom = [](Display* x) {
        if (char* name = XGetAtomName(x, no_atom)) {  // request 17
            XFree(name);
        }
    };
    struct Case {
        const char* name;
        std::function<void(GdkDisplay*, Display*)> requests;
        std::vector<std::pair<std::string, std::size_t>> said;  // a line's text, how often
    };
    const std::vector<Case> cases = {
        {"two errors that no trap took, of two codes",
         [&](GdkDisplay*, Display* x) {
             no_such_atom(x);
             XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 0, 0, 0, 0, 0);  // no size
             XSync(x, False);
         },
         {{"X error BadAtom from request 17.0", 1}, {"X error BadValue from request 1.0", 1}}},
        {"a window that is gone, then another error",
         [&](GdkDisplay*, Display* x) {
             XMapWindow(x, gone);
             no_such_atom(x);
         },
         {{"an X request named a window that is gone (BadWindow from request 8.0", 1},
          {"X error BadAtom from request 17.0", 1}}},
        {"an error that no trap took, then one of the same code that a trap took",
         [&](GdkDisplay* display, Display* x) {
             no_such_atom(x);
             gdk_x11_display_error_trap_push(display);
             XDeleteProperty(x, DefaultRootWindow(x), no_atom);  // request 19
             EXPECT_EQ(gdk_x11_display_error_trap_pop(display), BadAtom);
         },
         {{"X error BadAtom from request 17.0", 1}, {"BadAtom from request 19.0", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        on_main([&] {
            GdkDisplay* display = gdk_display_get_default();
            c.requests(display, GDK_DISPLAY_XDISPLAY(display));
        });
        on_main([] {});
        const std::string said = testing::internal::GetCapturedStderr();
        for (const auto& [text, times] : c.said) {
            std::size_t n = 0;
            for (std::size_t at = said.find(text); at != std::string::npos;
                 at = said.find(text, at + 1)) {
                ++n;
            }
            EXPECT_EQ(n, times) << text << "\n" << said;
        }
    }
}

// GDK's own handler ends the process on any X error outside its traps; the program's does not,
// says the errors that no trap took, and GDK's traps still get the errors of their own requests.
TEST(GtkXErrors, NoneEndsTheProgramAndGdksTrapsStillGetTheirOwn) {
    Window gone = 0;
    Window unmapped = 0;
    on_main([&] {
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(x, gone);
        unmapped = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    });
    struct Case {
        const char* name;
        std::function<int(GdkDisplay*, Display*)> requests;  // what a trap got, if one was pushed
        int trapped;
    };
    const std::vector<Case> cases = {
        {"a window that is gone, twice",
         [&](GdkDisplay*, Display* x) {
             XMapWindow(x, gone);
             XUnmapWindow(x, gone);
             XSync(x, False);
             return Success;
         },
         Success},
        {"a drawable that is gone",
         [&](GdkDisplay*, Display* x) {
             Window root = 0;
             int at = 0;
             unsigned size = 0;
             (void)XGetGeometry(x, gone, &root, &at, &at, &size, &size, &size, &size);
             return Success;
         },
         Success},
        {"no such atom",
         [](GdkDisplay*, Display* x) {
             if (char* name = XGetAtomName(x, 0x7ffffff)) {
                 XFree(name);
             }
             return Success;
         },
         Success},
        {"a trap gets its own request's error, which is not said",
         [&](GdkDisplay* display, Display* x) {
             gdk_x11_display_error_trap_push(display);
             XSetInputFocus(x, unmapped, RevertToParent, CurrentTime);  // not viewable: BadMatch
             return gdk_x11_display_error_trap_pop(display);
         },
         BadMatch},
        {"a trap gets no earlier request's error, also when it comes while the trap is pushed",
         [&](GdkDisplay* display, Display* x) {
             XMapWindow(x, gone);
             gdk_x11_display_error_trap_push(display);
             XSync(x, False);
             return gdk_x11_display_error_trap_pop(display);
         },
         Success},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int trapped = -1;
        on_main([&] {
            GdkDisplay* display = gdk_display_get_default();
            trapped = c.requests(display, GDK_DISPLAY_XDISPLAY(display));
        });
        EXPECT_EQ(trapped, c.trapped);
        // The errors are said from the loop once the call that met them has returned; what is
        // posted after that runs after it.
        on_main([] {});
    }
    const std::string said = testing::internal::GetCapturedStderr();
    on_main([&] { XDestroyWindow(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), unmapped); });
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = said.find(text); at != std::string::npos;
             at = said.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    // Said once in the program's life: an earlier test may have said it already.
    EXPECT_LE(count("quillory: an X request named a window that is gone"), 1u) << said;
    EXPECT_EQ(count("quillory: X error BadAtom from request 17.0"), 1u) << said;
    EXPECT_EQ(count("BadMatch"), 0u) << said;
    // The program goes on.
    auto monitors = session->app().monitors();
    EXPECT_TRUE(monitors) << monitors.error();
}

TEST(GtkNativeWindow, AWindowThatIsGoneIsAnError) {
    // An id that no client owns: the X error comes back as a value, the program goes on.
    os::NativeWindows windows;
    EXPECT_FALSE(windows.show(0x7fffff));
    EXPECT_FALSE(windows.hide(0x7fffff));
    EXPECT_FALSE(windows.show(0));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);
    return RUN_ALL_TESTS();
}
