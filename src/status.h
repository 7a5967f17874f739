#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <shell/app.h>
#include <nlohmann/json.hpp>

#include "host_env.h"
#include "state.h"

// What the tray shows of one report.
[[nodiscard]] StatusSummary summarize_status(const nlohmann::json& report);

// Asks the daemon for its status every second and renders it; never returns.
[[noreturn]] void poll_status(const shell::App& app, const Clock& clock);

// Renders one status report: the `status` event always, menu and tray when the key changed.
void apply_status(const shell::App& app, const nlohmann::json& report);

[[nodiscard]] std::optional<shell::TrayIcon> find_main_tray(const shell::App& app);

void handle_menu_click(const shell::App& app, std::string_view item_id, const HostEnv& env);
void handle_tray_event(const shell::App& app, const shell::TrayEvent& event, const HostEnv& env);
