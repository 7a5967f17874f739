#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "shell/backend.h"

namespace shell::gtk {

// The shell backend on GTK 3 and WebKitGTK under X11: real windows with webviews, an XEmbed tray
// icon and GTK menus. One per process, since GTK and the web context are process-wide.
struct GtkBackendOptions {
    // Monotonic microseconds, by which a window's page is made again at most three times a
    // minute; empty for GLib's monotonic clock.
    std::function<std::int64_t()> clock_us;
};
[[nodiscard]] std::unique_ptr<Backend> make_backend(GtkBackendOptions options = {});

}  // namespace shell::gtk
