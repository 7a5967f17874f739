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

std::optional<GdkRectangle> status_icon_geometry(GtkStatusIcon* icon) {
    if (!gtk_status_icon_is_embedded(icon)) {
        return std::nullopt;
    }
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
        return std::nullopt;
    }
    return area;
}

}  // namespace shell::gtk::compat

G_GNUC_END_IGNORE_DEPRECATIONS
