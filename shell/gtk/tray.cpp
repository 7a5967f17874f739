#include "tray.h"

#include <optional>

#include "compat.h"
#include "image.h"
#include "screen.h"
#include "signal.h"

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

Result<std::unique_ptr<StatusTray>> StatusTray::create(const TrayDescription& desc, GtkMenu* menu,
                                                       BackendEvents& events) {
    std::unique_ptr<StatusTray> tray(new StatusTray(desc, menu, events));
    if (Status icon = tray->set_icon(desc.icon); !icon) {
        return std::unexpected(icon.error());
    }
    tray->set_tooltip(desc.tooltip);
    compat::status_icon_set_title(tray->m_icon.get(),
                                  events.context().identity.product_name.c_str());
    tray->connect_events();
    return tray;
}

StatusTray::StatusTray(const TrayDescription& desc, GtkMenu* menu, BackendEvents& events)
    : m_id(desc.id),
      m_menu_on_left_click(desc.menu_on_left_click),
      m_menu(menu),
      m_events(events),
      m_icon(compat::status_icon_new()) {}

void StatusTray::report(TrayEventKind kind, MouseButton button, ButtonState state, Point position) {
    m_events.tray_event(m_id,
                        {.kind = kind, .button = button, .state = state, .position = position});
}

void StatusTray::popup_menu(const GdkEvent* trigger) {
    if (m_menu != nullptr) {
        gtk_menu_popup_at_pointer(m_menu, trigger);
    }
}

// GtkStatusIcon turns a left press into "activate" and a right press into "popup-menu" unless
// the press is handled; handling every press here leaves the menu to the release, and those two
// signals to the keyboard.
void StatusTray::connect_events() {
    connect_signal<gboolean, GtkStatusIcon*, GdkEventButton*>(
        m_icon.get(), "button-press-event",
        [this](GtkStatusIcon*, GdkEventButton* event) -> gboolean {
            const std::optional<MouseButton> button = mouse_button(event->button);
            if (!button) {
                return FALSE;
            }
            const Point at = physical_point(event->x_root, event->y_root);
            if (event->type == GDK_BUTTON_PRESS) {
                report(TrayEventKind::click, *button, ButtonState::pressed, at);
            } else if (event->type == GDK_2BUTTON_PRESS) {
                report(TrayEventKind::double_click, *button, ButtonState::pressed, at);
            }
            return TRUE;
        });
    connect_signal<gboolean, GtkStatusIcon*, GdkEventButton*>(
        m_icon.get(), "button-release-event",
        [this](GtkStatusIcon*, GdkEventButton* event) -> gboolean {
            const std::optional<MouseButton> button = mouse_button(event->button);
            if (!button) {
                return FALSE;
            }
            report(TrayEventKind::click, *button, ButtonState::released,
                   physical_point(event->x_root, event->y_root));
            if (*button == MouseButton::right ||
                (*button == MouseButton::left && m_menu_on_left_click)) {
                popup_menu(reinterpret_cast<const GdkEvent*>(event));
            }
            return TRUE;
        });
    // Activation from the keyboard counts as a left click.
    connect_signal<void, GtkStatusIcon*>(m_icon.get(), "activate", [this](GtkStatusIcon*) {
        report(TrayEventKind::click, MouseButton::left, ButtonState::released, pointer_or_origin());
        if (m_menu_on_left_click) {
            popup_menu(nullptr);
        }
    });
    connect_signal<void, GtkStatusIcon*, guint, guint>(
        m_icon.get(), "popup-menu", [this](GtkStatusIcon*, guint, guint) { popup_menu(nullptr); });
}

Status StatusTray::set_icon(const Image& icon) {
    Result<GObjectPtr<GdkPixbuf>> pixbuf = pixbuf_from(icon);
    if (!pixbuf) {
        return std::unexpected(pixbuf.error());
    }
    compat::status_icon_set_pixbuf(m_icon.get(), pixbuf->get());
    return {};
}

void StatusTray::set_tooltip(const std::string& tooltip) {
    compat::status_icon_set_tooltip(m_icon.get(), tooltip.c_str());
}

void StatusTray::on_placement(std::function<void()> moved) {
    connect_signal<void, GObject*, GParamSpec*>(m_icon.get(), "notify::embedded",
                                                [moved](GObject*, GParamSpec*) { moved(); });
    // FALSE: GTK scales the picture to the new size.
    connect_signal<gboolean, GtkStatusIcon*, gint>(m_icon.get(), "size-changed",
                                                   [moved](GtkStatusIcon*, gint) -> gboolean {
                                                       moved();
                                                       return FALSE;
                                                   });
}

std::optional<Rect> StatusTray::rect() const {
    const std::optional<GdkRectangle> area = compat::status_icon_geometry(m_icon.get());
    // Right after embedding the tray reports a 1 x 1 placeholder until it lays the icon out.
    if (!area || (area->width <= 1 && area->height <= 1)) {
        return std::nullopt;
    }
    const int scale = scale_at(area->x, area->y);
    return Rect{static_cast<double>(area->x * scale), static_cast<double>(area->y * scale),
                static_cast<double>(area->width * scale),
                static_cast<double>(area->height * scale)};
}

}  // namespace shell::gtk
