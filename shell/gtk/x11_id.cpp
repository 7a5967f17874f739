/*
 * Gives the X server's id of a GDK window, for Xlib calls.
 */
#include "x11_id.h"

#include <gdk/gdkx.h>

namespace shell::gtk {

NativeWindowHandle x11_window_id(GdkWindow* window) {
    return gdk_x11_window_get_xid(window);
}

}  // namespace shell::gtk
