#pragma once

// X11 facts that GDK does not give. Kept apart because the Xlib headers define macros (Status,
// Bool, None) that clash with ordinary names.

#include <gdk/gdk.h>

#include "shell/backend.h"
#include "shell/types.h"

namespace shell::gtk {

[[nodiscard]] NativeWindowHandle x11_window_id(GdkWindow* window);

// Whether the X server has the window mapped now, whoever mapped it.
[[nodiscard]] bool x11_window_mapped(GdkWindow* window);

// When the connection of `display` to the X server breaks, `events.display_lost()` ends the
// program, instead of GDK's handler, which would end the process at once without the exit
// handlers (and leave the daemon running).
void report_display_loss(GdkDisplay* display, BackendEvents& events);

}  // namespace shell::gtk
