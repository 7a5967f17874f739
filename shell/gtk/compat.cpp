/*
 * Thin wrappers over GTK 3's deprecated GtkStatusIcon calls, which convert between gboolean and
 * bool. status_icon_xid and status_icon_plug both start from the icon's X window id. The plug
 * lookup maps that id through GDK's window table on the default display to the widget that owns
 * the window.
 */
#include "compat.h"

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

// Deprecated GTK calls compile without warnings only between this macro and the matching end
// macro, so new wrappers belong inside that span.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk::compat {

GtkStatusIcon* status_icon_new() {
    return gtk_status_icon_new();
}

void status_icon_set_pixbuf(GtkStatusIcon* icon, GdkPixbuf* pixbuf) {
    gtk_status_icon_set_from_pixbuf(icon, pixbuf);
}

void status_icon_set_tooltip(GtkStatusIcon* icon, const char* text) {
    gtk_status_icon_set_tooltip_text(icon, text);
}

void status_icon_set_title(GtkStatusIcon* icon, const char* title) {
    gtk_status_icon_set_title(icon, title);
}

void status_icon_set_visible(GtkStatusIcon* icon, bool visible) {
    gtk_status_icon_set_visible(icon, visible ? TRUE : FALSE);
}

bool status_icon_embedded(GtkStatusIcon* icon) {
    return gtk_status_icon_is_embedded(icon) != FALSE;
}

std::optional<unsigned long> status_icon_xid(GtkStatusIcon* icon) {
    // An icon that no tray holds yet has no window to give, so the caller gets no id.
    if (!gtk_status_icon_is_embedded(icon)) {
        return std::nullopt;
    }
    return gtk_status_icon_get_x11_window_id(icon);
}

GtkWidget* status_icon_plug(GtkStatusIcon* icon) {
    // GTK realizes the widget to give its window's id.
    const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
    GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid);
    gpointer widget = nullptr;
    if (window != nullptr) {
        gdk_window_get_user_data(window, &widget);
    }
    // A window's user data is the widget that owns it. A missing window or an owner other than a
    // GtkPlug gives null.
    return GTK_IS_PLUG(widget) ? GTK_WIDGET(widget) : nullptr;
}

}  // namespace shell::gtk::compat

G_GNUC_END_IGNORE_DEPRECATIONS
