#pragma once

// The X server time of the latest user action that the program has been told of. Window
// managers that prevent focus stealing (xfwm4, mutter, kwin) let a window that maps or asks for
// the focus have it only when the request carries a time no older than the user's last action
// elsewhere; a window shown in answer to one of the user's actions carries this time.

#include <gdk/gdk.h>

namespace shell::gtk {

class UserTime {
  public:
    UserTime() = default;
    UserTime(const UserTime&) = delete;
    UserTime& operator=(const UserTime&) = delete;

    // The time of the action: an X event's, or the one that a tray host sends with a click in
    // its menu. 0 (GDK_CURRENT_TIME), as from a host that gives no time, stands for the X
    // server's time now.
    void note(guint32 time);
    // The latest time noted; the X server's time now when none has been.
    [[nodiscard]] guint32 latest();
    // Gives the window the latest time as the time of the user's last action in it, which a
    // window manager reads when the window maps.
    void stamp(GdkWindow* window);

  private:
    [[nodiscard]] guint32 server_time();

    // A window of our own that nobody sees, whose property changes the X server stamps with
    // its time; GDK holds it until the process ends.
    GdkWindow* m_clock = nullptr;
    guint32 m_latest = GDK_CURRENT_TIME;
};

}  // namespace shell::gtk
