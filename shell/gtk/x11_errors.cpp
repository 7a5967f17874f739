#include "x11_errors.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <utility>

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
using ErrorHandler = int (*)(Display*, XErrorEvent*);

// Xlib's hooks carry no data of their own, so what they need lives here: set once by
// `outlive_x_errors` before the first error can come, and used on the main thread alone, where
// GDK reads its display.
struct Report {
    std::string product;
    std::array<WireToError, 256> converters{};  // what Xlib had for each error code before
    ErrorHandler gdk = nullptr;                 // GDK's handler, which knows its traps
    ErrorHandler next = nullptr;                // the handler in place when this error came
    bool asking = false;                        // GDK's handler is looking for a trap
    std::jmp_buf untrapped{};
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

// GDK's handler gives an error to the innermost of its traps whose requests it is about, and
// only when none is, names the error with XGetErrorText, which asks every extension of the
// display for its text, before it ends the process. So this hook of an extension of ours is
// reached for exactly the errors that no trap took, and it leaves GDK's handler there, before
// the end: nothing is held or allocated at that point in GDK or Xlib.
char* on_error_text(Display*, int, XExtCodes*, char*, int) {
    if (Report& state = report(); state.asking) {
        std::longjmp(state.untrapped, 1);
    }
    return nullptr;
}

// The handler for one error: the one in place is put back first, so that a trap pushed later
// finds it, and then decides. Another handler than GDK's is someone's trap of their own
// (WebKit's), which takes the error.
int on_handled(Display* display, XErrorEvent* event) {
    Report& state = report();
    const ErrorHandler next =
        state.next != nullptr ? std::exchange(state.next, nullptr) : state.gdk;
    XSetErrorHandler(next);
    if (next != state.gdk) {
        return next(display, event);
    }
    if (setjmp(state.untrapped) == 0) {
        state.asking = true;
        next(display, event);
        state.asking = false;
        return 0;
    }
    state.asking = false;
    say(state, {.error_code = event->error_code,
                .request_code = event->request_code,
                .minor_code = event->minor_code,
                .resource = event->resourceid});
    return 0;
}

// Xlib gives every error of a display to its converter for that error code, and then to the
// process's error handler, whichever is installed at that moment (GDK's, or WebKit's while it
// traps). The converter puts ours in its place for this one error.
Bool on_error(Display* display, XErrorEvent* event, xError* wire) {
    Report& state = report();
    if (const WireToError before = state.converters[wire->errorCode];
        before != nullptr && before(display, event, wire) == False) {
        return False;  // an extension's converter drops it: it is no error for anyone
    }
    if (const ErrorHandler current = XSetErrorHandler(&on_handled); current != &on_handled) {
        state.next = current;
    }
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
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // GDK set its handler when it opened the display, and sets it again with each trap.
    state.gdk = XSetErrorHandler(nullptr);
    XSetErrorHandler(state.gdk);
    XExtCodes* codes = XAddExtension(x);
    XESetErrorString(x, codes->extension, &on_error_text);
    for (int code = 1; code < static_cast<int>(state.converters.size()); ++code) {
        state.converters[static_cast<std::size_t>(code)] = XESetWireToError(x, code, &on_error);
    }
}

}  // namespace shell::gtk
