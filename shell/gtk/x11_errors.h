#pragma once

// What the program does with X protocol errors. GDK's own handler ends the process with 1 on
// any error that no error trap of GDK's takes, at once and without the exit flow; an error
// about a window that another program destroyed (a tray that was killed, say) is then enough to
// leave the daemon running. Here no X error ends the program: GDK's traps keep working as they
// do, and of the errors that no trap took, one about a window that is gone is said once in the
// program's life, any other each time.

#include <gdk/gdk.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace shell::gtk {

// The parts of an X error that its line names.
struct XErrorFacts {
    std::uint8_t error_code = 0;
    std::uint8_t request_code = 0;
    std::uint8_t minor_code = 0;
    unsigned long resource = 0;
};

enum class XErrorKind {
    gone,   // the window or drawable named is no more: another client may destroy it any time
    other,  // a fault of the request itself
};

[[nodiscard]] XErrorKind x_error_kind(std::uint8_t error_code);

// The line said on standard error, with its newline.
[[nodiscard]] std::string x_error_line(std::string_view product, const XErrorFacts& error);

// Takes over GDK's end on X errors for `display`, saying them as "<product>: …". Called once,
// on the main thread, after GTK is up and before the loop runs.
void outlive_x_errors(GdkDisplay* display, std::string product);

}  // namespace shell::gtk
