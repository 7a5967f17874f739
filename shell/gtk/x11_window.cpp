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

void report_display_loss(GdkDisplay* display, BackendEvents& events) {
    // Xlib calls the process-wide I/O error handler first and, when that returns, the broken
    // display's own exit handler, which must not return either. GDK's handler never returns;
    // this one leaves the end to the display's exit handler, which knows whom to tell.
    XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(
        GDK_DISPLAY_XDISPLAY(display),
        [](Display*, void* data) { static_cast<BackendEvents*>(data)->display_lost(); }, &events);
}

}  // namespace shell::gtk
