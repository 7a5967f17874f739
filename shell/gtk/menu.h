#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "glib_ptr.h"
#include "shell/backend.h"
#include "user_time.h"

namespace shell::gtk {

// The menus that the host builds, by handle. An item or separator can sit in one menu only, as
// a GTK widget has one parent.
class Menus {
  public:
    Menus(BackendEvents& events, UserTime& user_time) : m_events(events), m_user_time(user_time) {}

    [[nodiscard]] Status create_item(std::uint64_t handle, const MenuItemOptions& options);
    [[nodiscard]] Status create_separator(std::uint64_t handle);
    [[nodiscard]] Status create_menu(std::uint64_t handle,
                                     const std::vector<MenuEntryDescription>& entries);
    [[nodiscard]] Status set_text(std::uint64_t handle, const std::string& text);
    [[nodiscard]] Status set_enabled(std::uint64_t handle, bool enabled);
    [[nodiscard]] Result<GtkMenu*> menu(std::uint64_t handle) const;

  private:
    struct Entry {
        GObjectPtr<GtkWidget> widget;
        bool separator = false;
    };

    [[nodiscard]] Status add(std::uint64_t handle, Entry entry);
    [[nodiscard]] Result<GtkMenuItem*> item(std::uint64_t handle) const;

    BackendEvents& m_events;
    UserTime& m_user_time;
    std::map<std::uint64_t, Entry> m_entries;
    std::map<std::uint64_t, GObjectPtr<GtkWidget>> m_menus;
};

}  // namespace shell::gtk
