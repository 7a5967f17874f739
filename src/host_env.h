#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <shell/types.h>

#include "clock.h"

// `quillod` in the folder of the program's own executable; empty when that cannot be found.
[[nodiscard]] std::filesystem::path daemon_beside_executable();

// What the host takes from the machine beyond the shell, so tests can stand in for it.
struct HostEnv {
    std::shared_ptr<const Clock> clock = system_clock();
    // Shows a native window without activating it, or hides it, on the calling thread.
    std::function<void(shell::NativeWindowHandle, bool visible)> set_native_visible;
    // The daemon executable that the supervisor starts.
    std::filesystem::path daemon_path = daemon_beside_executable();
};

// The real clock and the os layer's window calls.
[[nodiscard]] HostEnv default_host_env();
