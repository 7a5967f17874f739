#pragma once

// The tray icon as a StatusNotifierItem on the session bus, with its menu as a dbusmenu object.
// Made when a StatusNotifierWatcher with a host is there; it owns a bus name of its own, which
// the watcher follows: letting the name go takes the item off every host.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glib_ptr.h"
#include "shell/backend.h"
#include "sni_menu.h"
#include "user_time.h"

namespace shell::gtk {

struct SniLook {
    std::string id;
    std::string title;
    Image icon;
    std::string tooltip;
};

class SniItem {
  public:
    // `registered` runs once, when the watcher has taken the item or refused it.
    [[nodiscard]] static Result<std::unique_ptr<SniItem>> create(
        GDBusConnection* connection, std::string bus_name, SniLook look, GtkMenu* menu,
        UserTime& user_time, std::function<void(const TrayEvent&)> on_event,
        std::function<void(bool)> registered);
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;
    ~SniItem();

    void set_icon(const Image& icon);
    void set_tooltip(const std::string& tooltip);
    [[nodiscard]] bool registered() const { return m_registered; }
    // The protocol gives no rectangle: the 1 x 1 one at the place of the last activation, in
    // physical pixels; none when neither the pointer nor the host told where that was.
    [[nodiscard]] std::optional<Rect> rect() const;

  private:
    SniItem(GDBusConnection* connection, std::string bus_name, SniLook look, GtkMenu* menu,
            UserTime& user_time, std::function<void(const TrayEvent&)> on_event,
            std::function<void(bool)> registered);
    static void method_call(GDBusConnection*, const char*, const char*, const char*,
                            const char* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                                  const char* name, GError** error, gpointer self);
    [[nodiscard]] GVariant* property(const std::string& name) const;
    void activated(MouseButton button, int x, int y);
    void popup_menu(int x, int y) const;
    void register_with_watcher();
    void done(bool taken);
    void emit(const char* signal);

    GObjectPtr<GDBusConnection> m_connection;
    const std::string m_bus_name;
    SniLook m_look;
    GtkMenu* m_menu;  // owned by the menus
    UserTime& m_user_time;
    std::function<void(const TrayEvent&)> m_on_event;
    std::function<void(bool)> m_registered_handler;
    std::unique_ptr<GDBusNodeInfo, void (*)(GDBusNodeInfo*)> m_interface;
    std::unique_ptr<SniMenu> m_exported_menu;
    GObjectPtr<GCancellable> m_cancellable;
    guint m_registration = 0;
    guint m_name = 0;
    bool m_registered = false;
    bool m_done = false;
    std::optional<Point> m_last_point;  // of the last activation
};

}  // namespace shell::gtk
