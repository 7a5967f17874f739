/*
 * Keeps the host's menu entries and menus in two maps that share one handle space, each holding a
 * sunk reference to its GTK widget. Items and separators are created first; create_menu then
 * appends existing, unparented entries to a new GtkMenu. Activating an item notes the event's time
 * in the shared UserTime and reports the item's id through BackendEvents. set_text and set_enabled
 * look the item up and apply the change through with_found, so a missing handle or a separator
 * handle comes back as an error.
 */
#include "menu.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lift.h"
#include "signal.h"

namespace shell::gtk {
namespace {

std::string handle_text(std::uint64_t handle) {
    return std::to_string(handle);
}

}  // namespace

Status Menus::add(std::uint64_t handle, Entry entry) {
    // A handle that either map holds is refused, so an entry and a menu never share one.
    if (m_entries.contains(handle) || m_menus.contains(handle)) {
        return std::unexpected("menu handle " + handle_text(handle) + " is taken");
    }
    m_entries.emplace(handle, std::move(entry));
    return {};
}

Status Menus::create_item(std::uint64_t handle, const MenuItemOptions& options) {
    // A plain label: the host's texts carry no mnemonics.
    auto widget = adopt_floating(gtk_menu_item_new_with_label(options.text.c_str()));
    gtk_widget_set_sensitive(widget.get(), options.enabled);
    // The handler captures the events and user-time members by pointer; the widget it is attached
    // to is owned by this object's entry map.
    connect_signal<void, GtkMenuItem*>(
        widget.get(), "activate",
        [events = &m_events, user_time = &m_user_time, id = options.id](GtkMenuItem*) {
            // Chosen in our own menu, by a click or a key; an item that a tray host activates
            // comes with no event, and the host's time is noted already.
            if (const guint32 time = gtk_get_current_event_time(); time != GDK_CURRENT_TIME) {
                user_time->note(time);
            }
            events->menu_click(id);
        });
    gtk_widget_show(widget.get());
    // If the handle is taken, the new widget is dropped here with its only reference, which
    // finalizes it and disconnects the handler.
    return add(handle, {.widget = std::move(widget), .separator = false});
}

Status Menus::create_separator(std::uint64_t handle) {
    auto widget = adopt_floating(gtk_separator_menu_item_new());
    gtk_widget_show(widget.get());
    return add(handle, {.widget = std::move(widget), .separator = true});
}

Status Menus::create_menu(std::uint64_t handle, const std::vector<MenuEntryDescription>& entries) {
    // Checked first, so a taken handle fails before any entry is examined.
    if (m_entries.contains(handle) || m_menus.contains(handle)) {
        return std::unexpected("menu handle " + handle_text(handle) + " is taken");
    }
    std::vector<GtkWidget*> children;
    // Every entry is validated before any is appended, so a failed call leaves all entries
    // unparented. For example, handles [5, 5] fail on the second 5, which is already among the
    // collected children.
    for (const MenuEntryDescription& desc : entries) {
        const auto found = m_entries.find(desc.handle);
        // The description's separator flag must match the kind the handle was created as.
        if (found == m_entries.end() || found->second.separator != desc.separator) {
            return std::unexpected("no menu " + std::string(desc.separator ? "separator" : "item") +
                                   " with handle " + handle_text(desc.handle));
        }
        GtkWidget* child = found->second.widget.get();
        if (gtk_widget_get_parent(child) != nullptr ||
            std::find(children.begin(), children.end(), child) != children.end()) {
            return std::unexpected("menu entry " + handle_text(desc.handle) +
                                   " is already in a menu");
        }
        children.push_back(child);
    }
    auto menu = adopt_floating(gtk_menu_new());
    for (GtkWidget* child : children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), child);
    }
    m_menus.emplace(handle, std::move(menu));
    return {};
}

Result<GtkMenuItem*> Menus::item(std::uint64_t handle) const {
    const auto found = m_entries.find(handle);
    // A separator is not an item: set_text or set_enabled on a separator's handle gives this
    // error.
    if (found == m_entries.end() || found->second.separator) {
        return std::unexpected("no menu item with handle " + handle_text(handle));
    }
    return GTK_MENU_ITEM(found->second.widget.get());
}

Status Menus::set_text(std::uint64_t handle, const std::string& text) {
    return with_found(item(handle),
                      [&](GtkMenuItem& found) { gtk_menu_item_set_label(&found, text.c_str()); });
}

Status Menus::set_enabled(std::uint64_t handle, bool enabled) {
    return with_found(item(handle), [&](GtkMenuItem& found) {
        gtk_widget_set_sensitive(GTK_WIDGET(&found), enabled);
    });
}

Result<GtkMenu*> Menus::menu(std::uint64_t handle) const {
    const auto found = m_menus.find(handle);
    if (found == m_menus.end()) {
        return std::unexpected("no menu with handle " + handle_text(handle));
    }
    return GTK_MENU(found->second.get());
}

}  // namespace shell::gtk
