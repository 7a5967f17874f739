#pragma once

// Geometry straight from the X server, in its own device pixels. GDK 3 divides what the server
// says by its integer scale, so logical x scale is off by one wherever the server's number is
// odd; these calls read the server's numbers instead.

#include <gdk/gdk.h>

#include <optional>

#include "shell/types.h"

namespace shell::gtk {

// The window's rectangle on the root window; none when the window is gone.
[[nodiscard]] std::optional<Rect> x11_root_rect(GdkDisplay* display, unsigned long xid);

// The rectangle of the window's outermost ancestor below the root window: its frame when a
// window manager has framed it, the window itself otherwise; none when the window is gone.
[[nodiscard]] std::optional<Rect> x11_frame_rect(GdkDisplay* display, unsigned long xid);

// Asks for the window's top-left corner at the exact pixel; a window manager that has the
// window gets the request and places its frame there.
void x11_move(GdkDisplay* display, unsigned long xid, PhysicalPosition position);

// What the window manager says of the current desktop's work area (_NET_WORKAREA).
struct DesktopWorkArea {
    bool listed = false;       // the window manager lists work areas at all
    std::optional<Rect> area;  // none for a desktop that the list does not have
};
[[nodiscard]] DesktopWorkArea x11_work_area(GdkDisplay* display);

}  // namespace shell::gtk
