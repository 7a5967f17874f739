#pragma once

#include <memory>

#include "shell/backend.h"

namespace shell::gtk {

// The shell backend on GTK 3 and WebKitGTK under X11: real windows with webviews, an XEmbed tray
// icon and GTK menus. One per process, since GTK and the web context are process-wide.
[[nodiscard]] std::unique_ptr<Backend> make_backend();

}  // namespace shell::gtk
