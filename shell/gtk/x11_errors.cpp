#include "x11_errors.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// After the standard headers, whose names Xlib's internal macros would change.
#include <X11/Xlibint.h>
#include <gdk/gdkx.h>

namespace shell::gtk {
namespace {

// The core protocol's error names, by code (0 is no error).
constexpr std::array<std::string_view, 18> core_error_names = {
    "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
    "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
};

std::string error_name(std::uint8_t code) {
    if (code > 0 && code < core_error_names.size()) {
        return std::string(core_error_names[code]);
    }
    return "error " + std::to_string(code);  // an extension's, which it numbers itself
}

std::string hex(unsigned long value) {
    std::array<char, 24> text{};
    const int n = std::snprintf(text.data(), text.size(), "%#lx", value);
    return std::string(text.data(), static_cast<std::size_t>(n));
}

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

// Xlib's hooks carry no data of their own, so what they need lives here: set once by
// `outlive_x_errors` before the first error can come, and used on the main thread alone, where
// GDK reads its display.
struct Report {
    std::string product;
    GdkDisplay* display = nullptr;
    std::array<WireToError, 256> converters{};  // what Xlib had for each error code before
    std::vector<XErrorFacts> seen;              // since the lowest trap was last read
    guint reading = 0;                          // the source that reads it next
    bool gone_said = false;
};

Report& report() {
    static Report state;
    return state;
}

void say(Report& state, const XErrorFacts& error) {
    if (x_error_kind(error.error_code) == XErrorKind::gone &&
        std::exchange(state.gone_said, true)) {
        return;
    }
    const std::string line = x_error_line(state.product, error);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The lowest trap holds the code of the last error that no other trap took since it was
// pushed; it is read, and pushed anew, from the loop, where no other trap is pushed. The errors
// seen meanwhile that have its code are the ones said: an error that a trap took was expected
// by the code that pushed it (GDK's, WebKit's), and is no news.
gboolean read_lowest_trap(gpointer) {
    Report& state = report();
    const int code = gdk_x11_display_error_trap_pop(state.display);
    gdk_x11_display_error_trap_push(state.display);
    state.reading = 0;
    for (const XErrorFacts& error : std::exchange(state.seen, {})) {
        if (code != Success && error.error_code == code) {
            say(state, error);
        }
    }
    return G_SOURCE_REMOVE;
}

// Xlib gives every error of a display to its converter for that error code before it calls the
// process's error handler, whichever is installed at that moment (GDK swaps handlers while its
// traps are pushed), so this sees each error once. Xlib is in the middle of a call here: the
// error is only noted.
Bool on_error(Display* display, XErrorEvent* event, xError* wire) {
    Report& state = report();
    if (const WireToError before = state.converters[wire->errorCode];
        before != nullptr && before(display, event, wire) == False) {
        return False;  // an extension's converter drops it: it is no error for anyone
    }
    state.seen.push_back({.error_code = event->error_code,
                          .request_code = event->request_code,
                          .minor_code = event->minor_code,
                          .resource = event->resourceid});
    if (state.reading == 0) {
        state.reading = g_idle_add_full(G_PRIORITY_DEFAULT, read_lowest_trap, nullptr, nullptr);
    }
    // On to the handler, GDK's: it gives the error to the trap whose request it is about, or to
    // the lowest one.
    return True;
}

}  // namespace

XErrorKind x_error_kind(std::uint8_t error_code) {
    // A window another client made (a tray's, the window manager's frame) is destroyed whenever
    // that client likes, or when it dies; a request on it made before this program heard of its
    // end fails with BadWindow, or BadDrawable where a window or a pixmap is asked for.
    return error_code == BadWindow || error_code == BadDrawable ? XErrorKind::gone
                                                                : XErrorKind::other;
}

std::string x_error_line(std::string_view product, const XErrorFacts& error) {
    const std::string what =
        error_name(error.error_code) + " from request " + std::to_string(error.request_code) + "." +
        std::to_string(error.minor_code) + " on resource " + hex(error.resource);
    if (x_error_kind(error.error_code) == XErrorKind::gone) {
        return std::string(product) + ": an X request named a window that is gone (" + what +
               "); such errors are ignored and not reported again\n";
    }
    return std::string(product) + ": X error " + what + "; the program goes on\n";
}

void outlive_x_errors(GdkDisplay* display, std::string product) {
    Report& state = report();
    state.product = std::move(product);
    state.display = display;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    for (int code = 1; code < static_cast<int>(state.converters.size()); ++code) {
        state.converters[static_cast<std::size_t>(code)] = XESetWireToError(x, code, &on_error);
    }
    // GDK's handler ends the process on an error outside its traps, and it is the handler again
    // whenever a trap is pushed, so no handler of ours could stand in for it. A trap pushed now,
    // and only ever popped to be read and pushed again, takes every error that no later trap
    // takes: GDK never ends the process, and each later trap still gets the errors of its own
    // requests, since the innermost trap that covers an error gets it.
    gdk_x11_display_error_trap_push(display);
}

}  // namespace shell::gtk
