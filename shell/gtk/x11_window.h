#pragma once

// X11 facts that GDK does not give. Kept apart because the Xlib headers define macros (Status,
// Bool, None) that clash with ordinary names.

#include <gdk/gdk.h>

#include "shell/types.h"

namespace shell::gtk {

[[nodiscard]] NativeWindowHandle x11_window_id(GdkWindow* window);

// Whether the X server has the window mapped now, whoever mapped it.
[[nodiscard]] bool x11_window_mapped(GdkWindow* window);

}  // namespace shell::gtk
