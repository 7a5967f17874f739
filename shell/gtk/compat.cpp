#include "compat.h"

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
    if (!gtk_status_icon_is_embedded(icon)) {
        return std::nullopt;
    }
    return gtk_status_icon_get_x11_window_id(icon);
}

}  // namespace shell::gtk::compat

G_GNUC_END_IGNORE_DEPRECATIONS
