#pragma once

#include <functional>
#include <memory>

#include <shell/app.h>
#include <shell/backend.h>

#include "host_env.h"

// The process's main routine: builds the application on `backend` from the configuration that
// `build_context` makes, and runs it; never returns.
[[noreturn]] void host_main(std::unique_ptr<shell::Backend> backend, HostEnv env,
                            std::function<shell::Context()> build_context);

// The setup hook: tray menu, Ui, tray icon, panel, first-run rule, overlay, the three threads.
[[nodiscard]] shell::Status setup_host(const shell::App& app, const HostEnv& env);
