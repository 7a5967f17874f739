#include "tray.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "image.h"

namespace shell::gtk {

Result<std::unique_ptr<StatusTray>> StatusTray::create(const TrayDescription& desc, GtkMenu* menu,
                                                       BackendEvents& events, UserTime& user_time) {
    if (Result<GObjectPtr<GdkPixbuf>> pixbuf = pixbuf_from(desc.icon); !pixbuf) {
        return std::unexpected(pixbuf.error());
    }
    std::unique_ptr<StatusTray> tray(new StatusTray(desc, menu, events, user_time));
    // Which kind of tray there is, the bus tells in a moment; until then no icon shows, so
    // that one of the wrong kind does not flash up first.
    g_bus_get(
        G_BUS_TYPE_SESSION, tray->m_connecting.get(),
        [](GObject*, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            GErrorPtr owned(error);
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                return;  // the tray is gone
            }
            static_cast<StatusTray*>(self)->bus_ready(bus);
        },
        tray.get());
    tray->m_notice_source = g_timeout_add_seconds(
        no_tray_notice_s,
        [](gpointer self) -> gboolean {
            auto* made = static_cast<StatusTray*>(self);
            made->m_notice_source = 0;
            made->say_if_no_tray();
            return G_SOURCE_REMOVE;
        },
        tray.get());
    return tray;
}

StatusTray::StatusTray(const TrayDescription& desc, GtkMenu* menu, BackendEvents& events,
                       UserTime& user_time)
    : m_desc(desc),
      m_menu(menu),
      m_events(events),
      m_user_time(user_time),
      m_connecting(g_cancellable_new()) {}

StatusTray::~StatusTray() {
    g_cancellable_cancel(m_connecting.get());
    if (m_notice_source != 0) {
        g_source_remove(m_notice_source);
    }
}

// Without a session bus only XEmbed trays can be there.
void StatusTray::bus_ready(GDBusConnection* bus) {
    if (bus == nullptr) {
        use_xembed();
        return;
    }
    m_bus = adopt(bus);
    // GLib's shared session connection ends the process when the bus goes (at a logout, say),
    // which would skip the exit flow that stops the daemon; the tray falls back to XEmbed then.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    m_watcher = std::make_unique<SniWatcher>(bus, [this](bool host) { host_changed(host); });
}

void StatusTray::host_changed(bool host) {
    if (host != m_host) {
        m_host = host;
        m_refused = false;
    }
    if (m_host && !m_refused) {
        use_sni();
    } else {
        use_xembed();
    }
}

void StatusTray::use_xembed() {
    if (m_xembed) {
        return;
    }
    m_item.reset();
    const std::string& title = m_events.context().identity.product_name;
    Result<std::unique_ptr<XEmbedIcon>> icon =
        XEmbedIcon::create(m_desc, title, m_menu, m_events, m_user_time);
    if (!icon) {
        return;  // the picture was checked when the tray was made
    }
    m_xembed = std::move(*icon);
    m_xembed->on_placement([this] { placement_changed(); });
    placement_changed();
}

void StatusTray::use_sni() {
    if (m_item) {
        return;
    }
    if (m_xembed) {
        m_xembed.reset();
        // The X server has taken the icon out of its tray before the item can show anywhere.
        gdk_display_sync(gdk_display_get_default());
    }
    const std::string& product = m_events.context().identity.product_name;
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                             std::to_string(++m_items_made);
    Result<std::unique_ptr<SniItem>> item = SniItem::create(
        m_bus.get(), name,
        {.id = product, .title = product, .icon = m_desc.icon, .tooltip = m_desc.tooltip}, m_menu,
        m_user_time, [this](const TrayEvent& event) { m_events.tray_event(m_desc.id, event); },
        [this](bool taken) { sni_registered(taken); });
    if (!item) {
        m_refused = true;
        use_xembed();
        return;
    }
    m_item = std::move(*item);
}

void StatusTray::sni_registered(bool taken) {
    if (!taken) {
        m_refused = true;
        use_xembed();
        return;
    }
    placement_changed();
}

void StatusTray::placement_changed() {
    if (m_moved) {
        m_moved();
    }
}

void StatusTray::on_placement(std::function<void()> moved) {
    m_moved = std::move(moved);
}

bool StatusTray::shown() const {
    return (m_item && m_item->registered()) || (m_xembed && m_xembed->embedded());
}

bool StatusTray::placed() const {
    return m_item ? m_item->registered() : m_xembed && m_xembed->rect().has_value();
}

void StatusTray::say_if_no_tray() const {
    if (!shown()) {
        const std::string line = m_events.context().identity.product_name +
                                 ": no system tray is running; its icon appears when one starts\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

Status StatusTray::set_icon(const Image& icon) {
    if (Result<GObjectPtr<GdkPixbuf>> pixbuf = pixbuf_from(icon); !pixbuf) {
        return std::unexpected(pixbuf.error());
    }
    m_desc.icon = icon;
    if (m_item) {
        m_item->set_icon(icon);
    }
    if (m_xembed) {
        return m_xembed->set_icon(icon);
    }
    return {};
}

void StatusTray::set_tooltip(const std::string& tooltip) {
    m_desc.tooltip = tooltip;
    if (m_item) {
        m_item->set_tooltip(tooltip);
    }
    if (m_xembed) {
        m_xembed->set_tooltip(tooltip);
    }
}

std::optional<Rect> StatusTray::rect() const {
    if (m_item) {
        return m_item->rect();
    }
    return m_xembed ? m_xembed->rect() : std::nullopt;
}

}  // namespace shell::gtk
