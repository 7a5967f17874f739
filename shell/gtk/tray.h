#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glib_ptr.h"
#include "shell/backend.h"

namespace shell::gtk {

// A tray icon in the XEmbed system tray. Its clicks go to the host as press and release of the
// button; the menu, if any, opens on the right button's release (and the left's, when asked).
class StatusTray {
  public:
    [[nodiscard]] static Result<std::unique_ptr<StatusTray>> create(const TrayDescription& desc,
                                                                    GtkMenu* menu,
                                                                    BackendEvents& events);

    [[nodiscard]] Status set_icon(const Image& icon);
    void set_tooltip(const std::string& tooltip);
    // Physical pixels; none while the icon is not embedded or the tray has not placed it yet.
    [[nodiscard]] std::optional<Rect> rect() const;
    // `moved` runs each time the tray may have placed the icon anew: embedded it, sized it.
    void on_placement(std::function<void()> moved);

  private:
    StatusTray(const TrayDescription& desc, GtkMenu* menu, BackendEvents& events);
    void connect_events();
    void report(TrayEventKind kind, MouseButton button, ButtonState state, Point position);
    void popup_menu(const GdkEvent* trigger);

    const std::string m_id;
    const bool m_menu_on_left_click;
    GtkMenu* m_menu;  // owned by the menus
    BackendEvents& m_events;
    GObjectPtr<GtkStatusIcon> m_icon;
};

}  // namespace shell::gtk
