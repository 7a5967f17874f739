#include "user_time.h"

#include <gdk/gdkx.h>

namespace shell::gtk {

void UserTime::note(guint32 time) {
    m_latest = time == GDK_CURRENT_TIME ? server_time() : time;
}

guint32 UserTime::latest() {
    if (m_latest == GDK_CURRENT_TIME) {
        return server_time();
    }
    return m_latest;
}

void UserTime::stamp(GdkWindow* window) {
    gdk_x11_window_set_user_time(window, latest());
}

guint32 UserTime::server_time() {
    if (m_clock == nullptr) {
        // GDK waits for the property change's notice, which comes only to a window that asked
        // for such notices.
        GdkWindowAttr attributes{};
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.window_type = GDK_WINDOW_TEMP;
        attributes.x = -1;
        attributes.y = -1;
        attributes.width = 1;
        attributes.height = 1;
        attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
        m_clock = gdk_window_new(nullptr, &attributes, GDK_WA_X | GDK_WA_Y);
    }
    return gdk_x11_get_server_time(m_clock);
}

}  // namespace shell::gtk
