#pragma once

#include <shell/app.h>
#include <nlohmann/json.hpp>

#include <stop_token>

#include "host_env.h"
#include "overlay.h"

// Stretches the overlay over all monitors and makes it click-through and unfocusable.
void layout_pointer_window(const shell::App& app);

// Holds the daemon's pointer stream open and relays each event, switching the overlay through
// `visibility`, until `stop` is requested.
void run_pointer_stream(const shell::App& app, const HostEnv& env, OverlayVisibility& visibility,
                        std::stop_token stop);

[[nodiscard]] shell::Point to_pointer_coords(const shell::Window& overlay, double x, double y);
[[nodiscard]] shell::Status emit_pointer_event(const shell::App& app, const nlohmann::json& event);
