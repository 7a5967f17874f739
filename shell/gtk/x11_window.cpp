#include "x11_window.h"

#include <gdk/gdkx.h>

namespace shell::gtk {

NativeWindowHandle x11_window_id(GdkWindow* window) {
    return gdk_x11_window_get_xid(window);
}

bool x11_window_mapped(GdkWindow* window) {
    GdkDisplay* display = gdk_window_get_display(window);
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(display);
    const int ok = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display),
                                        gdk_x11_window_get_xid(window), &attributes);
    const int error = gdk_x11_display_error_trap_pop(display);
    return ok != 0 && error == 0 && attributes.map_state != IsUnmapped;
}

}  // namespace shell::gtk
