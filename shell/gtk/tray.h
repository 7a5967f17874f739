#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glib_ptr.h"
#include "shell/backend.h"
#include "sni_item.h"
#include "sni_watcher.h"
#include "user_time.h"
#include "xembed_icon.h"

namespace shell::gtk {

// The tray icon in whichever tray the desktop has: a StatusNotifierItem while the session bus
// has a StatusNotifierWatcher with a registered host, the XEmbed icon otherwise. It moves from
// one to the other as watchers come and go, taking the icon out of one kind before it shows in
// the other, so the user never sees two. With no tray at all it says so once, and the icon
// shows when a tray starts.
class StatusTray {
  public:
    [[nodiscard]] static Result<std::unique_ptr<StatusTray>> create(const TrayDescription& desc,
                                                                    GtkMenu* menu,
                                                                    BackendEvents& events,
                                                                    UserTime& user_time);
    StatusTray(const StatusTray&) = delete;
    StatusTray& operator=(const StatusTray&) = delete;
    ~StatusTray();

    [[nodiscard]] Status set_icon(const Image& icon);
    void set_tooltip(const std::string& tooltip);
    // Physical pixels; none while no tray shows the icon or the tray gives no place for it.
    [[nodiscard]] std::optional<Rect> rect() const;
    // Whether a tray shows the icon, ready for clicks.
    [[nodiscard]] bool placed() const;
    // `moved` runs each time a tray may have placed the icon anew.
    void on_placement(std::function<void()> moved);

  private:
    StatusTray(const TrayDescription& desc, GtkMenu* menu, BackendEvents& events,
               UserTime& user_time);
    void bus_ready(GDBusConnection* bus);
    void host_changed(bool host);
    void use_xembed();
    void use_sni();
    void sni_registered(bool taken);
    void placement_changed();
    [[nodiscard]] bool shown() const;
    void say_if_no_tray() const;

    static constexpr guint no_tray_notice_s = 3;

    TrayDescription m_desc;  // with the current picture and tooltip
    GtkMenu* m_menu;         // owned by the menus
    BackendEvents& m_events;
    UserTime& m_user_time;  // told of the clicks on the icon
    GObjectPtr<GCancellable> m_connecting;
    GObjectPtr<GDBusConnection> m_bus;
    std::unique_ptr<SniWatcher> m_watcher;
    bool m_host = false;
    // The watcher refused the item: XEmbed until the watcher's state changes.
    bool m_refused = false;
    unsigned m_items_made = 0;  // each item has a bus name of its own
    std::unique_ptr<SniItem> m_item;
    std::unique_ptr<XEmbedIcon> m_xembed;
    std::function<void()> m_moved;
    guint m_notice_source = 0;
};

}  // namespace shell::gtk
