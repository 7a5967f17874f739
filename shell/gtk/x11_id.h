#pragma once

#include <gdk/gdk.h>

#include "shell/types.h"

namespace shell::gtk {

// The X11 window id. Kept apart because the Xlib headers define macros (Status, Bool, None)
// that clash with ordinary names.
[[nodiscard]] NativeWindowHandle x11_window_id(GdkWindow* window);

}  // namespace shell::gtk
