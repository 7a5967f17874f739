#pragma once

// GtkStatusIcon is deprecated since GTK 3.14 but it is the one XEmbed tray icon that GTK 3 has,
// and the only kind with click events and a screen rectangle. Its calls are wrapped here so the
// deprecation stays in one file.

#include <gtk/gtk.h>

#include <optional>

namespace shell::gtk::compat {

[[nodiscard]] GtkStatusIcon* status_icon_new();
void status_icon_set_pixbuf(GtkStatusIcon* icon, GdkPixbuf* pixbuf);
void status_icon_set_tooltip(GtkStatusIcon* icon, const char* text);
void status_icon_set_title(GtkStatusIcon* icon, const char* title);
void status_icon_set_visible(GtkStatusIcon* icon, bool visible);
[[nodiscard]] bool status_icon_embedded(GtkStatusIcon* icon);
// The X window that the tray embeds, when it is embedded.
[[nodiscard]] std::optional<unsigned long> status_icon_xid(GtkStatusIcon* icon);
// The toplevel widget (GTK's tray icon, a GtkPlug) whose window the tray embeds; the status icon
// keeps it for its whole life, and it is realized from here on.
[[nodiscard]] GtkWidget* status_icon_plug(GtkStatusIcon* icon);

}  // namespace shell::gtk::compat
