#include "status.h"

#include <thread>

[[noreturn]] void poll_status(const shell::App&, const Clock&) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void apply_status(const shell::App&, const nlohmann::json&) {}

std::optional<shell::TrayIcon> find_main_tray(const shell::App& app) {
    return app.tray_by_id("main");
}

void handle_menu_click(const shell::App&, std::string_view, const HostEnv&) {}
void handle_tray_event(const shell::App&, const shell::TrayEvent&, const HostEnv&) {}
