#pragma once

#include <functional>
#include <memory>

#include <shell/types.h>

#include "clock.h"

// What the host takes from the machine beyond the shell, so tests can stand in for it.
struct HostEnv {
    std::shared_ptr<const Clock> clock = system_clock();
    // Shows a native window without activating it, or hides it, on the calling thread.
    std::function<void(shell::NativeWindowHandle, bool visible)> set_native_visible;
};

// The real clock and the os layer's window calls.
[[nodiscard]] HostEnv default_host_env();
