/*
 * Reads window and desktop geometry straight from the X server, in its device pixels.
 * root_cardinals reads a list of numbers from a root-window property, and x11_work_area uses it to
 * pick the current desktop's rectangle. x11_root_rect measures a window against the root, and
 * x11_frame_rect first climbs to the window's outermost ancestor below the root and then measures
 * that. Requests that name a window run inside GDK error traps, so a window destroyed meanwhile
 * yields nothing instead of ending the process.
 */
#include "x11_geometry.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shell::gtk {
namespace {

// The 32-bit items of a CARDINAL property of the root window (Xlib hands them out as longs).
std::vector<long> root_cardinals(Display* x, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit items, so at most 1024 are read and any beyond are left out.
    const int status =
        XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, 1024, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data);
    std::vector<long> values;
    // A missing property, or one of another type or format, gives an empty list.
    if (status == Success && type == XA_CARDINAL && format == 32 && data != nullptr) {
        // For format 32, Xlib stores each item in a long even where long is 64 bits wide.
        const auto* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

}  // namespace

std::optional<Rect> x11_root_rect(GdkDisplay* display, unsigned long xid) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    Window root = None;
    Window child = None;
    int x0 = 0;
    int y0 = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    // XGetGeometry's corner is relative to the parent, so it is replaced by where the window's
    // origin lands on the root.
    const bool ok = XGetGeometry(x, xid, &root, &x0, &y0, &width, &height, &border, &depth) != 0 &&
                    XTranslateCoordinates(x, xid, root, 0, 0, &x0, &y0, &child) != 0;
    // Popping the trap reports any error of the two requests, such as BadWindow for a window
    // already gone.
    if (gdk_x11_display_error_trap_pop(display) != 0 || !ok) {
        return std::nullopt;
    }
    return Rect{static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(width),
                static_cast<double>(height)};
}

std::optional<Rect> x11_frame_rect(GdkDisplay* display, unsigned long xid) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    Window window = xid;
    bool ok = true;
    // For example, a window framed by F, whose parent is the root, stops at F; an unframed window
    // stops at once.
    while (ok) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        ok = XQueryTree(x, window, &root, &parent, &children, &count) != 0;
        if (children != nullptr) {
            XFree(children);
        }
        if (!ok || parent == root || parent == None) {
            break;
        }
        window = parent;
    }
    if (gdk_x11_display_error_trap_pop(display) != 0 || !ok) {
        return std::nullopt;
    }
    return x11_root_rect(display, window);
}

void x11_move(GdkDisplay* display, unsigned long xid, PhysicalPosition position) {
    gdk_x11_display_error_trap_push(display);
    XMoveWindow(GDK_DISPLAY_XDISPLAY(display), xid, position.x, position.y);
    gdk_x11_display_error_trap_pop_ignored(display);
}

DesktopWorkArea x11_work_area(GdkDisplay* display) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::vector<long> areas = root_cardinals(x, "_NET_WORKAREA");
    // Fewer than four numbers describe no desktop, so work areas count as unlisted.
    if (areas.size() < 4) {
        return {};
    }
    const std::vector<long> current = root_cardinals(x, "_NET_CURRENT_DESKTOP");
    // A CARDINAL, which Xlib sign-extends into a long: 0xFFFFFFFF, which any client may set,
    // comes as -1. Only its 32 bits count, and an index past the list names no work area.
    const std::size_t desktop = current.empty() ? 0 : static_cast<std::uint32_t>(current.front());
    // For example, eight numbers cover desktops 0 and 1; desktop 2 is listed without an area.
    if (desktop >= areas.size() / 4) {
        return {.listed = true, .area = std::nullopt};
    }
    // Each desktop has four numbers in a row: x, y, width, height.
    const long* area = &areas[4 * desktop];
    return {.listed = true,
            .area = Rect{static_cast<double>(area[0]), static_cast<double>(area[1]),
                         static_cast<double>(area[2]), static_cast<double>(area[3])}};
}

}  // namespace shell::gtk
