#pragma once

#include <stop_token>

#include <shell/app.h>

#include "host_env.h"

inline constexpr int DAEMON_RESTART_EXIT_CODE = 75;

// Keeps one daemon running; returns when shutting down, when it has asked for the application's
// restart, or when `stop` is requested.
void supervise_daemon(const shell::App& app, const HostEnv& env, std::stop_token stop);

// The run-event handler: on the final exit event, stops supervision and ends the daemon.
void handle_exit(const shell::App& app, const shell::RunEvent& event, const Clock& clock);
