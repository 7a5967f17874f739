/*
 * Builds the host's test application on the in-memory shell and gives tests lookups over what the
 * backend recorded. The constructor puts the fake clock and a counting native-visibility hook into
 * the host environment, then hands make_tray to MemoryApp as its setup step, so the menu, Ui
 * state, tray and panel handler are made as the app starts. The query helpers flush the backend
 * before reading, so the records include everything already asked of the main thread. json_answer
 * and request_body build and take apart raw HTTP text for scripted answers and captured requests.
 */
#include "tray_app.h"

#include <gtest/gtest.h>

#include "commands.h"
#include "panel.h"
#include "status.h"
#include "tray_icons.h"

namespace {

// Every item and both separators are made before any is checked, so one failure of these gives a
// single generic error. The list passed to create_menu fixes the order: status, stop, separator,
// open, separator, quit. Status and stop start disabled. Returns an empty success once everything
// is made.
[[nodiscard]] shell::Status make_tray(const shell::App& app, const HostEnv& env, bool create_tray) {
    auto item = [&](std::string id, std::string text, bool enabled) {
        return app.create_menu_item({std::move(id), std::move(text), enabled});
    };
    shell::Result<shell::MenuItem> status = item("status", "Starting…", false);
    shell::Result<shell::MenuItem> stop = item("stop", "Stop everything", false);
    shell::Result<shell::MenuItem> open = item("open", "Open quillory…", true);
    shell::Result<shell::MenuItem> quit = item("quit", "Quit quillory", true);
    shell::Result<shell::Separator> first = app.create_separator();
    shell::Result<shell::Separator> second = app.create_separator();
    if (!status || !stop || !open || !quit || !first || !second) {
        return std::unexpected(std::string("the tray menu could not be made"));
    }
    shell::Result<shell::Menu> menu =
        app.create_menu({*status, *stop, *first, *open, *second, *quit});
    if (!menu) {
        return std::unexpected(menu.error());
    }
    // Ui keeps the status and stop items as app state; TrayApp::ui() reads this state back through
    // app().state<Ui>().
    app.manage(std::make_shared<Ui>(*status, *stop));
    // With create_tray false the menu and Ui still exist, but no icon `main` is requested.
    if (create_tray) {
        shell::Result<shell::TrayIcon> tray = app.create_tray({
            .id = "main",
            .icon = TRAY_ICON_NORMAL,
            .tooltip = "quillory",
            .menu = *menu,
            .on_menu_click = [&env](const shell::App& a,
                                    std::string_view id) { handle_menu_click(a, id, env); },
            .on_event = [&env](const shell::App& a,
                               const shell::TrayEvent& e) { handle_tray_event(a, e, env); },
        });
        if (!tray) {
            return std::unexpected(tray.error());
        }
    }
    // The focus-loss handler is attached only if a window named panel exists at setup; the lambda
    // copies app and reads the clock through env.
    if (std::optional<shell::Window> panel = app.window("panel")) {
        panel->on_window_event([app, &env](const shell::WindowEvent& event) {
            hide_panel_on_blur(app, event, *env.clock);
        });
    }
    return {};
}

}  // namespace

// The native-visibility hook calls the backend first and only then raises the counter under the
// mutex and wakes waiters, so a waiter that sees the new count can already read the backend's new
// visibility.
TrayApp::TrayApp(TrayAppOptions options) {
    m_env.clock = m_clock;
    m_env.set_native_visible = [this](shell::NativeWindowHandle handle, bool visible) {
        backend().set_native_visible(handle, visible);
        std::lock_guard lock(m_native_mutex);
        ++m_native_calls;
        m_native_called.notify_all();
    };
    MemoryAppOptions app_options;
    app_options.adjust_context = std::move(options.adjust_context);
    app_options.prepare_backend = std::move(options.prepare_backend);
    // create_tray is captured by value because options is moved from piece by piece and ends with
    // the constructor.
    app_options.setup = [this, create_tray = options.create_tray](const shell::App& app) {
        return make_tray(app, m_env, create_tray);
    };
    app_options.on_run_event = std::move(options.on_run_event);
    app_options.dispatcher = dispatch_command;
    m_memory = std::make_unique<MemoryApp>(std::move(app_options));
    // Subscribes both pages to both events right after start, so every later delivery is recorded;
    // a failed subscription is reported through GoogleTest without stopping the constructor.
    for (const char* window : {"panel", "pointer"}) {
        for (const char* event : {"status", "pointer"}) {
            EXPECT_TRUE(backend().subscribe(window, event).has_value()) << window << " " << event;
        }
    }
}

// Flushes, then filters the backend's whole delivery log by target and event, keeping delivery
// order; an empty vector means nothing matched.
std::vector<nlohmann::json> TrayApp::delivered(std::string_view window,
                                               std::string_view event) const {
    EXPECT_TRUE(backend().flush());
    std::vector<nlohmann::json> payloads;
    for (const shell::memory::DeliveryRecord& delivery : backend().deliveries()) {
        if (delivery.target == window && delivery.event == event) {
            payloads.push_back(delivery.payload);
        }
    }
    return payloads;
}

// Searches the tray's menu records by id; when the tray or the item is missing it records a
// non-fatal test failure and returns a default record, so the calling test goes on.
shell::memory::MenuEntryRecord TrayApp::menu_item(std::string_view id) const {
    if (std::optional<shell::memory::TrayRecord> record = tray()) {
        for (const shell::memory::MenuEntryRecord& entry : record->menu) {
            if (entry.id == id) {
                return entry;
            }
        }
    }
    ADD_FAILURE() << "no menu item " << id;
    return {};
}

std::optional<shell::memory::TrayRecord> TrayApp::tray() const {
    EXPECT_TRUE(backend().flush());
    return backend().tray("main");
}

// Counts records whose name equals operation exactly, over the whole log since the app started.
std::size_t TrayApp::count(std::string_view operation) const {
    EXPECT_TRUE(backend().flush());
    std::size_t count = 0;
    for (const shell::memory::OperationRecord& record : backend().operations()) {
        count += record.name == operation ? 1 : 0;
    }
    return count;
}

// Waits at most ten seconds; the predicate covers spurious wakeups and calls made before the wait
// began. Returns whether the count reached the target.
bool TrayApp::wait_for_native_calls(std::size_t count) const {
    std::unique_lock lock(m_native_mutex);
    return m_native_called.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return m_native_calls >= count; });
}

// Wraps the command as {"cmd", "args"} JSON, sends it as a call from the panel page at the app's
// index page, and blocks on the future for the outcome.
shell::Result<nlohmann::json> TrayApp::call(std::string_view command,
                                            const nlohmann::json& args) const {
    const nlohmann::json message{{"cmd", command}, {"args", args}};
    return backend().page_call("panel", "quillory://app/index.html", message.dump()).get();
}

// Content-Length is the body's byte count, so for body "{}" it is 2 and the reader of the answer
// knows where the body ends.
std::string json_answer(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Skips the four bytes of the blank line; a request with no blank line gives an empty string, the
// same as one with an empty body.
std::string request_body(std::string_view request) {
    const std::size_t blank = request.find("\r\n\r\n");
    return blank == std::string_view::npos ? std::string() : std::string(request.substr(blank + 4));
}
