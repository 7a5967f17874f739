#pragma once

// The tray menu as a com.canonical.dbusmenu object, the form in which a StatusNotifierItem host
// reads and draws it. The GTK menu stays the one model: the entries, texts and enabled states
// are read from its items, kept in step through their change notifications, and a click that
// the host sends activates the item as a click in the GTK menu would.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "glib_ptr.h"
#include "shell/types.h"
#include "user_time.h"

namespace shell::gtk {

class SniMenu {
  public:
    [[nodiscard]] static Result<std::unique_ptr<SniMenu>> create(GDBusConnection* connection,
                                                                 const char* path, GtkMenu* menu,
                                                                 UserTime& user_time);
    SniMenu(const SniMenu&) = delete;
    SniMenu& operator=(const SniMenu&) = delete;
    ~SniMenu();

  private:
    struct Entry {
        GtkWidget* widget;  // owned by the menus
        bool separator;
    };

    SniMenu(GDBusConnection* connection, std::string path, GtkMenu* menu, UserTime& user_time);
    static void method_call(GDBusConnection*, const char*, const char*, const char*,
                            const char* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                                  const char* name, GError** error, gpointer self);
    void call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
    [[nodiscard]] bool known(int id) const;
    [[nodiscard]] GVariant* properties(int id, const char* const* names) const;
    [[nodiscard]] GVariant* layout(int id, int depth, const char* const* names) const;
    void clicked(int id, guint32 time) const;
    void item_changed(int id);

    GObjectPtr<GDBusConnection> m_connection;
    const std::string m_path;
    UserTime& m_user_time;  // told of the host's clicks
    std::unique_ptr<GDBusNodeInfo, void (*)(GDBusNodeInfo*)> m_interface;
    std::vector<Entry> m_entries;  // entry i has the id i + 1; the menu itself is 0
    std::vector<std::pair<GtkWidget*, gulong>> m_handlers;
    guint m_registration = 0;
};

}  // namespace shell::gtk
