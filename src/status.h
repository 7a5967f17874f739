#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <shell/app.h>
#include <nlohmann/json.hpp>

#include "host_env.h"
#include "state.h"

// What the tray shows of one report.
[[nodiscard]] StatusSummary summarize_status(const nlohmann::json& report);

// Asks the daemon for its status every second and renders it, until `stop` is requested.
void poll_status(const shell::App& app, const Clock& clock, std::stop_token stop);

// Renders one status report: the `status` event always, menu and tray when the key changed.
void apply_status(const shell::App& app, const nlohmann::json& report);

// Asks the daemon to stop everything and renders its answer; gives the answer. Blocks for the
// length of one daemon request, so it runs as a task.
std::expected<nlohmann::json, std::string> stop_all_agents(const shell::App& app);

[[nodiscard]] std::optional<shell::TrayIcon> find_main_tray(const shell::App& app);

void handle_menu_click(const shell::App& app, std::string_view item_id, const HostEnv& env);
void handle_tray_event(const shell::App& app, const shell::TrayEvent& event, const HostEnv& env);
