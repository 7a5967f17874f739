#include "xembed_icon.h"

#include <optional>
#include <utility>

#include "compat.h"
#include "image.h"
#include "screen.h"
#include "signal.h"
#include "x11_geometry.h"

namespace shell::gtk {
namespace {

std::optional<MouseButton> mouse_button(guint button) {
    switch (button) {
        case GDK_BUTTON_PRIMARY:
            return MouseButton::left;
        case GDK_BUTTON_MIDDLE:
            return MouseButton::middle;
        case GDK_BUTTON_SECONDARY:
            return MouseButton::right;
        default:
            return std::nullopt;
    }
}

Point physical_point(double x, double y) {
    const int scale = scale_at(static_cast<int>(x), static_cast<int>(y));
    return {x * scale, y * scale};
}

Point pointer_or_origin() {
    return pointer_position().value_or(Point{});
}

}  // namespace

Result<std::unique_ptr<XEmbedIcon>> XEmbedIcon::create(const TrayDescription& desc,
                                                       const std::string& title, GtkMenu* menu,
                                                       BackendEvents& events, UserTime& user_time) {
    std::unique_ptr<XEmbedIcon> tray(new XEmbedIcon(desc, title, menu, events, user_time));
    Result<GObjectPtr<GdkPixbuf>> pixbuf = pixbuf_from(desc.icon);
    if (!pixbuf) {
        return std::unexpected(pixbuf.error());
    }
    tray->m_picture = std::move(*pixbuf);
    tray->m_tooltip = desc.tooltip;
    tray->make_icon();
    return tray;
}

XEmbedIcon::XEmbedIcon(const TrayDescription& desc, const std::string& title, GtkMenu* menu,
                       BackendEvents& events, UserTime& user_time)
    : m_id(desc.id),
      m_title(title),
      m_menu_on_left_click(desc.menu_on_left_click),
      m_menu(menu),
      m_events(events),
      m_user_time(user_time) {}

// The icon may outlive this object by a reference that GTK holds for a moment; its signals must
// not reach it then.
XEmbedIcon::~XEmbedIcon() {
    if (m_remake_source != 0) {
        g_source_remove(m_remake_source);
    }
    compat::status_icon_set_visible(m_icon.get(), false);
    drop_icon();
}

void XEmbedIcon::drop_icon() {
    if (m_plug_handler != 0) {
        g_signal_handler_disconnect(m_plug.get(), std::exchange(m_plug_handler, 0));
    }
    for (const gulong handler : std::exchange(m_handlers, {})) {
        g_signal_handler_disconnect(m_icon.get(), handler);
    }
    // The status icon before the widgets it points to, which are held until then.
    m_icon.reset();
    m_image.reset();
    m_plug.reset();
}

void XEmbedIcon::make_icon() {
    m_icon = adopt(compat::status_icon_new());
    compat::status_icon_set_pixbuf(m_icon.get(), m_picture.get());
    compat::status_icon_set_tooltip(m_icon.get(), m_tooltip.c_str());
    compat::status_icon_set_title(m_icon.get(), m_title.c_str());
    connect_events();
    connect_placement();
    keep_plug();
}

// A tray that is killed takes the icon's window with it, unless it had the window in its
// save-set (not every tray does). GTK then destroys its tray icon, to which the status icon
// keeps a pointer and goes on using, and which it cannot show again: a new status icon takes
// the old one's place, and waits for the next tray.
void XEmbedIcon::keep_plug() {
    m_plug = retain(compat::status_icon_plug(m_icon.get()));
    if (!m_plug) {
        return;
    }
    m_image = retain(gtk_bin_get_child(GTK_BIN(m_plug.get())));
    m_plug_handler = connect_signal<void, GtkWidget*>(m_plug.get(), "destroy",
                                                      [this](GtkWidget*) { plug_destroyed(); });
}

void XEmbedIcon::plug_destroyed() {
    // GTK drops every handler of a widget it disposes, this one too: its id must not be
    // disconnected later.
    m_plug_handler = 0;
    if (m_remake_source != 0) {
        return;
    }
    // Not in the middle of GTK's destruction of the widget.
    m_remake_source = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* icon = static_cast<XEmbedIcon*>(self);
            icon->m_remake_source = 0;
            icon->drop_icon();
            icon->make_icon();
            if (icon->m_moved) {
                icon->m_moved();
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

void XEmbedIcon::report(TrayEventKind kind, MouseButton button, ButtonState state, Point position) {
    m_events.tray_event(m_id,
                        {.kind = kind, .button = button, .state = state, .position = position});
}

void XEmbedIcon::popup_menu(const GdkEvent* trigger) {
    if (m_menu != nullptr) {
        gtk_menu_popup_at_pointer(m_menu, trigger);
    }
}

// GtkStatusIcon turns a left press into "activate" and a right press into "popup-menu" unless
// the press is handled; handling every press here leaves the menu to the release, and those two
// signals to the keyboard.
void XEmbedIcon::connect_events() {
    m_handlers.push_back(connect_signal<gboolean, GtkStatusIcon*, GdkEventButton*>(
        m_icon.get(), "button-press-event",
        [this](GtkStatusIcon*, GdkEventButton* event) -> gboolean {
            const std::optional<MouseButton> button = mouse_button(event->button);
            if (!button) {
                return FALSE;
            }
            const Point at = physical_point(event->x_root, event->y_root);
            m_user_time.note(event->time);
            if (event->type == GDK_BUTTON_PRESS) {
                report(TrayEventKind::click, *button, ButtonState::pressed, at);
            } else if (event->type == GDK_2BUTTON_PRESS) {
                report(TrayEventKind::double_click, *button, ButtonState::pressed, at);
            }
            return TRUE;
        }));
    m_handlers.push_back(connect_signal<gboolean, GtkStatusIcon*, GdkEventButton*>(
        m_icon.get(), "button-release-event",
        [this](GtkStatusIcon*, GdkEventButton* event) -> gboolean {
            const std::optional<MouseButton> button = mouse_button(event->button);
            if (!button) {
                return FALSE;
            }
            m_user_time.note(event->time);
            report(TrayEventKind::click, *button, ButtonState::released,
                   physical_point(event->x_root, event->y_root));
            if (*button == MouseButton::right ||
                (*button == MouseButton::left && m_menu_on_left_click)) {
                popup_menu(reinterpret_cast<const GdkEvent*>(event));
            }
            return TRUE;
        }));
    // Activation from the keyboard counts as a left click.
    m_handlers.push_back(
        connect_signal<void, GtkStatusIcon*>(m_icon.get(), "activate", [this](GtkStatusIcon*) {
            m_user_time.note(gtk_get_current_event_time());
            report(TrayEventKind::click, MouseButton::left, ButtonState::released,
                   pointer_or_origin());
            if (m_menu_on_left_click) {
                popup_menu(nullptr);
            }
        }));
    m_handlers.push_back(connect_signal<void, GtkStatusIcon*, guint, guint>(
        m_icon.get(), "popup-menu", [this](GtkStatusIcon*, guint, guint) { popup_menu(nullptr); }));
}

Status XEmbedIcon::set_icon(const Image& icon) {
    Result<GObjectPtr<GdkPixbuf>> pixbuf = pixbuf_from(icon);
    if (!pixbuf) {
        return std::unexpected(pixbuf.error());
    }
    m_picture = std::move(*pixbuf);
    compat::status_icon_set_pixbuf(m_icon.get(), m_picture.get());
    return {};
}

void XEmbedIcon::set_tooltip(const std::string& tooltip) {
    m_tooltip = tooltip;
    compat::status_icon_set_tooltip(m_icon.get(), tooltip.c_str());
}

void XEmbedIcon::on_placement(std::function<void()> moved) {
    m_moved = std::move(moved);
    connect_placement();
}

void XEmbedIcon::connect_placement() {
    if (!m_moved) {
        return;
    }
    m_handlers.push_back(connect_signal<void, GObject*, GParamSpec*>(
        m_icon.get(), "notify::embedded", [this](GObject*, GParamSpec*) { m_moved(); }));
    // FALSE: GTK scales the picture to the new size.
    m_handlers.push_back(connect_signal<gboolean, GtkStatusIcon*, gint>(
        m_icon.get(), "size-changed", [this](GtkStatusIcon*, gint) -> gboolean {
            m_moved();
            return FALSE;
        }));
}

bool XEmbedIcon::embedded() const {
    return compat::status_icon_embedded(m_icon.get());
}

std::optional<Rect> XEmbedIcon::rect() const {
    const std::optional<unsigned long> xid = compat::status_icon_xid(m_icon.get());
    if (!xid) {
        return std::nullopt;
    }
    const std::optional<Rect> area = x11_root_rect(gdk_display_get_default(), *xid);
    // Right after embedding the tray reports a 1 x 1 placeholder until it lays the icon out.
    if (!area || (area->width <= 1 && area->height <= 1)) {
        return std::nullopt;
    }
    return area;
}

}  // namespace shell::gtk
