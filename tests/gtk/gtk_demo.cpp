// Shows the program's two windows with their real pages on the GTK backend, a tray icon with a
// menu, and the agent's hand moving on the overlay, so they can be looked at and photographed.
//   gtk_demo [--shot FILE]   with --shot: a screenshot of the whole screen after a few seconds,
//                            then exit.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app_context.h"
#include "gtk/gtk_backend.h"
#include "os/native_window.h"
#include "shell/app.h"

namespace {

using shell::Json;

// A fixed status document that the command handler gives back whenever the panel page asks for
// "status". It has the state "working" and two activity entries, so the page has something to
// show.
Json sample_status() {
    return Json::parse(R"({
        "state": "working", "name": "Studio desk", "server": "quillory.example", "version": "1.4.2",
        "activity": [
            {"id": "a1", "kind": "command", "what": "git status", "who": "Build agent",
             "since": "2025-01-01T10:00:00Z"},
            {"id": "a2", "kind": "screen", "what": "Sharing the screen", "who": "Review agent",
             "since": "2025-01-01T10:02:00Z"}
        ]})");
}

// Lays the overlay over the whole screen, as the host does at start.
void stretch_overlay(const shell::App& app) {
    // The function returns quietly if there is no "pointer" window or no monitor list. Results of
    // the setters below are thrown away, so a failed move or resize leaves the overlay where it
    // was.
    std::optional<shell::Window> overlay = app.window("pointer");
    auto monitors = app.monitors();
    if (!overlay || !monitors || monitors->empty()) {
        return;
    }
    // Only the first monitor in the list is covered, which need not be the primary one. The
    // overlay is then set to ignore cursor events and not to take focus.
    const shell::Monitor& first = monitors->front();
    (void)overlay->set_position(first.position);
    (void)overlay->set_size(first.size);
    (void)overlay->set_ignore_cursor_events(true);
    (void)overlay->set_focusable(false);
}

// Puts the panel in the bottom-right corner of the primary monitor's work area, with an 8 px
// margin, then shows and focuses it. For example, a work area at (0,0) of 1920×1040 and a panel of
// 400×600 gives the position (1920−400−8, 1040−600−8) = (1512, 432).
void open_panel(const shell::App& app) {
    std::optional<shell::Window> panel = app.window("panel");
    // A missing panel is turned into an error here, so the single check below covers both cases.
    auto size = panel ? panel->outer_size() : std::unexpected(std::string("no panel"));
    auto monitor = app.primary_monitor();
    // The function bails out if the size failed, if the monitor query failed, or if it answered
    // with no primary monitor.
    if (!size || !monitor || !*monitor) {
        return;
    }
    const shell::Monitor& m = **monitor;
    (void)panel->set_position({m.work_position.x + static_cast<int>(m.work_size.width) -
                                   static_cast<int>(size->width) - 8,
                               m.work_position.y + static_cast<int>(m.work_size.height) -
                                   static_cast<int>(size->height) - 8});
    (void)panel->show();
    (void)panel->set_focus();
}

// The agent's hand, shown from a thread of its own through the overlay's native window.
void move_hand(shell::App app, std::shared_ptr<const std::atomic<bool>> running) {
    // The function takes the App by value and the flag by shared_ptr, so the detached thread keeps
    // its own references after setup returns. Without an overlay handle it does nothing.
    std::optional<shell::Window> overlay = app.window("pointer");
    auto handle = overlay ? overlay->native_handle() : std::unexpected(std::string("no overlay"));
    if (!handle) {
        return;
    }
    // A failure to show the overlay natively is only printed; the events are still sent.
    os::NativeWindows windows;
    if (auto shown = windows.show(*handle); !shown) {
        std::cerr << "gtk_demo: " << shown.error() << "\n";
    }
    // Time for the page to load and subscribe; a demo may guess.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The loop runs until the run callback in main clears `running` on the exit event.
    for (int step = 0; *running; ++step) {
        // x cycles through 200…560 in steps of 40 every 10 steps, and y through 240…320 every 5
        // steps. For example, step 7 gives x=480, y=280, and since 7%5=2 it sends a move.
        const double x = 200 + 40 * (step % 10);
        const double y = 240 + 20 * (step % 5);
        // The kind of event depends on step % 5: 0 shows the hand, starting from (120,160); 3
        // clicks; 4 types "hello"; 1 and 2 move over 300 ms.
        const Json event =
            step % 5 == 0
                ? Json{{"type", "show"}, {"x", x}, {"y", y}, {"start", {{"x", 120}, {"y", 160}}}}
            : step % 5 == 3 ? Json{{"type", "click"}, {"x", x}, {"y", y}}
            : step % 5 == 4 ? Json{{"type", "type"}, {"x", x}, {"y", y}, {"label", "hello"}}
                            : Json{{"type", "move"}, {"x", x}, {"y", y}, {"ms", 300}};
        (void)app.emit_to("pointer", "pointer", event);
        // The 400 ms wait is longer than the 300 ms a move takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A screenshot is taken only with exactly two arguments, the first being "--shot". Otherwise
    // `shot` stays empty and setup schedules nothing.
    const std::string shot = argc == 3 && std::string(argv[1]) == "--shot" ? argv[2] : "";
    shell::Context context = build_app_context(embedded_page_table());
    const shell::Image icon =
        context.default_window_icon.value_or(shell::Image{1, 1, {253, 234, 43, 255}});
    // The flag is shared with the detached hand thread; the shared_ptr keeps it alive for that
    // thread.
    auto running = std::make_shared<std::atomic<bool>>(true);

    shell::Builder builder(shell::gtk::make_backend());
    // The handler answers only "status". For every other command it returns false, meaning the
    // command is not handled here.
    builder.on_command([](const shell::App&, shell::Invocation& call) {
        if (call.command() == "status") {
            call.resolve(sample_status());
            return true;
        }
        return false;
    });
    // `icon` is captured by reference; it lives in main until the process ends.
    builder.setup([&icon, shot, running](const shell::App& app) -> shell::Status {
        auto open = app.create_menu_item({.id = "open", .text = "Open quillory…"});
        auto separator = app.create_separator();
        auto quit = app.create_menu_item({.id = "quit", .text = "Quit"});
        // If any of the three items fails, setup is aborted with one message before a menu is
        // made.
        if (!open || !separator || !quit) {
            return std::unexpected("the menu items could not be made");
        }
        auto menu = app.create_menu({*open, *separator, *quit});
        if (!menu) {
            return std::unexpected(menu.error());
        }
        auto tray = app.create_tray({
            .id = "main",
            .icon = {icon.width, icon.height, icon.rgba},
            .tooltip = "quillory · working",
            .menu = *menu,
            .on_menu_click =
                [](const shell::App& a, std::string_view id) {
                    // Only "quit" exits; every other id, which here can only be "open", shows the
                    // panel.
                    if (id == "quit") {
                        a.exit(0);
                    } else {
                        open_panel(a);
                    }
                },
            .on_event =
                [](const shell::App& a, const shell::TrayEvent& event) {
                    // Each tray event's raw enum values are printed for inspection.
                    std::cout << "tray: kind " << static_cast<int>(event.kind) << " button "
                              << static_cast<int>(event.button) << " state "
                              << static_cast<int>(event.state) << std::endl;
                    // Only a left-button release opens the panel, so a press followed by a release
                    // opens it once, not twice.
                    if (event.kind == shell::TrayEventKind::click &&
                        event.button == shell::MouseButton::left &&
                        event.state == shell::ButtonState::released) {
                        open_panel(a);
                    }
                },
        });
        if (!tray) {
            return std::unexpected(tray.error());
        }
        stretch_overlay(app);
        open_panel(app);
        // A demo: the hand moves until the loop ends, and the process then ends with _Exit, so
        // nothing waits for this thread.
        std::thread(move_hand, app, running).detach();
        if (!shot.empty()) {
            // The task waits 4.5 s so the windows and the hand are drawn, then grabs the whole
            // screen with ImageMagick's `import`. It exits with 1 if that command fails.
            app.spawn_task([app, shot] {
                std::this_thread::sleep_for(std::chrono::milliseconds(4500));
                const std::string command = "import -window root '" + shot + "'";
                const int status = std::system(command.c_str());
                app.exit(status == 0 ? 0 : 1);
            });
        }
        return {};
    });
    // The context is moved into the build and is not used again in main.
    auto application = builder.build(std::move(context));
    if (!application) {
        std::cerr << "gtk_demo couldn't start\n" << application.error() << "\n";
        return 1;
    }
    // The run callback only watches for the exit event, which stops the hand loop.
    const int code = application->run([running](const shell::App&, const shell::RunEvent& event) {
        if (event.kind == shell::RunEventKind::exit) {
            *running = false;
        }
    });
    // std::_Exit ends the process at once, without static destructors or atexit handlers.
    std::_Exit(code);
}
