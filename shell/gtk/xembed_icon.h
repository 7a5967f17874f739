#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glib_ptr.h"
#include "shell/backend.h"
#include "user_time.h"

namespace shell::gtk {

// A tray icon in the XEmbed system tray (GtkStatusIcon). It waits for a tray to embed it, also one
// that starts later. Its clicks go to the host as press and release of the button; the menu, if
// any, opens on the right button's release (and the left's, when asked).
class XEmbedIcon {
  public:
    [[nodiscard]] static Result<std::unique_ptr<XEmbedIcon>> create(const TrayDescription& desc,
                                                                    const std::string& title,
                                                                    GtkMenu* menu,
                                                                    BackendEvents& events,
                                                                    UserTime& user_time);
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;
    // Takes the icon out of the tray at once.
    ~XEmbedIcon();

    [[nodiscard]] Status set_icon(const Image& icon);
    void set_tooltip(const std::string& tooltip);
    [[nodiscard]] bool embedded() const;
    // Physical pixels, read from the icon's own X window; none while the icon is not embedded or
    // the tray has not laid it out yet.
    [[nodiscard]] std::optional<Rect> rect() const;
    // `moved` runs each time the tray may have placed the icon anew: embedded it, sized it.
    void on_placement(std::function<void()> moved);

  private:
    XEmbedIcon(const TrayDescription& desc, const std::string& title, GtkMenu* menu,
               BackendEvents& events, UserTime& user_time);
    void make_icon();
    // Lets go of the status icon and the widgets of it that are held.
    void drop_icon();
    void connect_events();
    void connect_placement();
    void keep_plug();
    void plug_destroyed();
    void report(TrayEventKind kind, MouseButton button, ButtonState state, Point position);
    void popup_menu(const GdkEvent* trigger);

    const std::string m_id;
    const std::string m_title;
    const bool m_menu_on_left_click;
    GtkMenu* m_menu;  // owned by the menus
    BackendEvents& m_events;
    UserTime& m_user_time;
    GObjectPtr<GdkPixbuf> m_picture;
    std::string m_tooltip;
    std::function<void()> m_moved;
    GObjectPtr<GtkStatusIcon> m_icon;
    std::vector<gulong> m_handlers;
    // GTK's tray icon inside the status icon and the picture's widget in it, held so that the
    // status icon's pointers to them stay good when GTK destroys them.
    GObjectPtr<GtkWidget> m_plug;
    GObjectPtr<GtkWidget> m_image;
    gulong m_plug_handler = 0;
    guint m_remake_source = 0;
};

}  // namespace shell::gtk
