#include "startup.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <os/paths.h>
#include <os/thread.h>

#include "commands.h"
#include "daemon_client.h"
#include "host_threads.h"
#include "instance_lock.h"
#include "overlay.h"
#include "panel.h"
#include "pointer.h"
#include "state.h"
#include "status.h"
#include "supervisor.h"
#include "tray_icons.h"

namespace {

constexpr std::size_t CONFIGURATION_STACK_BYTES = 8 * 1024 * 1024;

struct MenuItemSpec {
    const char* id;
    const char* text;
    bool enabled;
};

// The menu's items top to bottom; the separators go after the second and the third.
constexpr std::array<MenuItemSpec, 4> MENU_ITEMS{{
    {"status", "Starting…", false},
    {"stop", "Stop everything", false},
    {"open", "Open quillory…", true},
    {"quit", "Quit quillory", true},
}};

[[noreturn]] void fail_start(const std::string& error) {
    shell::fatal_stop("quillory couldn't start: " + error);
}

// Start-at-login is switched on once, at the very first start; afterwards the user's choice
// stands. Failures are ignored: as long as no marker exists, each start tries all of it again.
void apply_first_run_rule(const shell::App& app) {
    const std::filesystem::path marker = data_folder() / "login-item";
    std::error_code error;
    if (std::filesystem::exists(marker, error)) {
        return;
    }
    (void)app.autostart().enable();
    (void)os::create_private_folders(data_folder());
    // Created empty, or cut to length 0 if it appeared meanwhile, and closed at once.
    const std::ofstream created(marker, std::ios::out | std::ios::trunc);
}

}  // namespace

[[noreturn]] void host_main(std::unique_ptr<shell::Backend> backend, HostEnv env,
                            std::function<shell::Context()> build_context) {
    // Held until the process ends; a second start ends here, before any window or daemon.
    const std::optional<os::FileDescriptor> instance_lock = hold_instance_lock();
    shell::Builder builder(std::move(backend));
    if (instance_lock) {
        builder.hand_on_at_restart(instance_lock->get());
    }
    builder.register_positioner();
    builder.register_autostart({});
    builder.manage(std::make_shared<Quillod>());
    builder.on_command(dispatch_command);
    builder.setup([env](const shell::App& app) { return setup_host(app, env); });

    std::optional<shell::Context> context;
    std::expected<void, std::string> built = os::run_on_thread_with_stack(
        CONFIGURATION_STACK_BYTES, [&context, &build_context] { context = build_context(); });
    if (!built) {
        fail_start(built.error());
    }

    shell::Result<shell::Application> application = builder.build(std::move(*context));
    if (!application) {
        fail_start(application.error());
    }
    const int code =
        application->run([clock = env.clock](const shell::App& app, const shell::RunEvent& event) {
            handle_exit(app, event, *clock);
        });
    // Every thread of ours has been joined by now: the exit handler stopped the host's, the
    // runtime its task workers. GLib's and WebKit's own threads still run, though, and cannot be
    // joined, so no static destructor may run under them: the process ends without them, its
    // output written out first.
    std::fflush(nullptr);
    std::_Exit(code);
}

shell::Status setup_host(const shell::App& app, const HostEnv& env) {
    std::vector<shell::MenuItem> items;
    for (const MenuItemSpec& desc : MENU_ITEMS) {
        shell::Result<shell::MenuItem> item =
            app.create_menu_item({.id = desc.id, .text = desc.text, .enabled = desc.enabled});
        if (!item) {
            return std::unexpected(item.error());
        }
        items.push_back(std::move(*item));
    }
    std::vector<shell::Separator> separators;
    for (int i = 0; i < 2; ++i) {
        shell::Result<shell::Separator> separator = app.create_separator();
        if (!separator) {
            return std::unexpected(separator.error());
        }
        separators.push_back(*separator);
    }
    shell::Result<shell::Menu> menu =
        app.create_menu({items[0], items[1], separators[0], items[2], separators[1], items[3]});
    if (!menu) {
        return std::unexpected(menu.error());
    }

    app.manage(std::make_shared<Ui>(items[0], items[1]));

    shell::Result<shell::TrayIcon> tray = app.create_tray({
        .id = "main",
        .icon = TRAY_ICON_NORMAL,
        .tooltip = "quillory",
        .menu = std::move(*menu),
        .menu_on_left_click = false,
        .on_menu_click = [env](
                             const shell::App& handle,
                             std::string_view item_id) { handle_menu_click(handle, item_id, env); },
        .on_event = [env](const shell::App& handle,
                          const shell::TrayEvent& event) { handle_tray_event(handle, event, env); },
    });
    if (!tray) {
        return std::unexpected(tray.error());
    }

    if (std::optional<shell::Window> panel = app.window("panel")) {
        (void)panel->set_shadow(false);
        panel->on_window_event([app, clock = env.clock](const shell::WindowEvent& event) {
            hide_panel_on_blur(app, event, *clock);
        });
    }

    apply_first_run_rule(app);
    layout_pointer_window(app);

    // Registered last, so that what the threads use is there before them and goes after them.
    auto threads = std::make_shared<HostThreads>();
    app.manage(threads);
    threads->spawn_worker_thread(
        [env](std::stop_token stop, shell::App handle) { supervise_daemon(handle, env, stop); },
        app);
    threads->spawn_worker_thread(
        [clock = env.clock](std::stop_token stop, shell::App handle) {
            poll_status(handle, *clock, stop);
        },
        app);
    threads->spawn_worker_thread(
        [env](std::stop_token stop, shell::App handle) {
            OverlayVisibility visibility(handle, env);
            run_pointer_stream(handle, env, visibility, stop);
        },
        app);
    return {};
}
