#pragma once

#include <shell/app.h>
#include <nlohmann/json.hpp>

#include "host_env.h"

// Stretches the overlay over all monitors and makes it click-through and unfocusable.
void layout_pointer_window(const shell::App& app);

// Holds the daemon's pointer stream open and relays each event; never returns.
[[noreturn]] void run_pointer_stream(const shell::App& app, const HostEnv& env);

void hide_pointer_later(const shell::App& app, const HostEnv& env);
void set_pointer_visible(const shell::App& app, bool visible, const HostEnv& env);
[[nodiscard]] shell::Point to_pointer_coords(const shell::Window& overlay, double x, double y);
[[nodiscard]] shell::Status emit_pointer_event(const shell::App& app, const nlohmann::json& event);
