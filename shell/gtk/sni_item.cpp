/*
 * Exports a tray icon over D-Bus under the StatusNotifierItem interface. create builds the item,
 * exports its GtkMenu through SniMenu when there is one, registers the object at the item path,
 * then claims the item's bus name. Once the name is owned, the item asks the watcher to register
 * it, and done reports the outcome to the registered handler at most once. Hosts read the look
 * through property and call methods that method_call turns into click events, popping the GTK menu
 * for ContextMenu. set_icon and set_tooltip update the look and emit the matching change signal.
 */
#include "sni_item.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "screen.h"

namespace shell::gtk {
namespace {

// Parsed in the constructor; the item registers interfaces[0], which is this single interface.
constexpr const char* interface_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

constexpr const char* interface_name = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
// The menu is exported beneath the item's path; the Menu property gives this path only when a menu
// was exported.
constexpr const char* menu_path = "/StatusNotifierItem/Menu";
// Serves as both the watcher's bus name and its interface name.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// a(iiay) with one picture: width, height and the pixels as ARGB32 in network byte order, that
// is the bytes A, R, G, B for each pixel.
GVariant* pixmaps(const Image& image) {
    // Same size as the input; the loop moves each pixel's alpha from last to first. For example,
    // RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
    }
    // The last argument is the element size, 1 for bytes. The variant copies argb, so the local
    // vector may go when the function returns.
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&all, "(ii@ay)", static_cast<gint32>(image.width),
                          static_cast<gint32>(image.height), pixels);
    // An array holding a single picture, built fresh on each property read.
    return g_variant_builder_end(&all);
}

GVariant* no_pixmaps() {
    // An empty a(iiay) for the overlay, attention and tooltip pictures, which this item never
    // shows.
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

Result<std::unique_ptr<SniItem>> SniItem::create(GDBusConnection* connection, std::string bus_name,
                                                 SniLook look, GtkMenu* menu, UserTime& user_time,
                                                 std::function<void(const TrayEvent&)> on_event,
                                                 std::function<void(bool)> registered) {
    // Built before anything is exported, so the vtable and name callbacks get a stable address. An
    // early error return destroys it, and the destructor undoes only what was set up.
    std::unique_ptr<SniItem> item(new SniItem(connection, std::move(bus_name), std::move(look),
                                              menu, user_time, std::move(on_event),
                                              std::move(registered)));
    // With a null menu nothing is exported, and the item reports "/" as its Menu.
    if (menu != nullptr) {
        Result<std::unique_ptr<SniMenu>> exported =
            SniMenu::create(connection, menu_path, menu, user_time);
        if (!exported) {
            return std::unexpected(exported.error());
        }
        item->m_exported_menu = std::move(*exported);
    }
    // Static, since GDBus uses the vtable for as long as the object is registered. There is no
    // property setter, as every property is read-only.
    static const GDBusInterfaceVTable vtable{
        &SniItem::method_call, &SniItem::get_property, nullptr, {}};
    GError* error = nullptr;
    item->m_registration =
        g_dbus_connection_register_object(connection, item_path, item->m_interface->interfaces[0],
                                          &vtable, item.get(), nullptr, &error);
    // On failure GDBus filled error; owned frees it once its message is copied into the result.
    if (item->m_registration == 0) {
        GErrorPtr owned(error);
        return std::unexpected(std::string("cannot export the tray icon: ") + error->message);
    }
    // The watcher is told of the item once its name is ours, so that it finds the objects there.
    item->m_name = g_bus_own_name_on_connection(
        connection, item->m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer self) {
            // Only now can the watcher reach the item's objects under this name.
            static_cast<SniItem*>(self)->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            // With DO_NOT_QUEUE a taken name fails at once instead of waiting in line; a name lost
            // after registration succeeded is ignored by done.
            static_cast<SniItem*>(self)->done(false);
        },
        item.get(), nullptr);
    return item;
}

// The connection gets a reference of its own through retain; user_time is held by reference, so it
// must outlive the item.
SniItem::SniItem(GDBusConnection* connection, std::string bus_name, SniLook look, GtkMenu* menu,
                 UserTime& user_time, std::function<void(const TrayEvent&)> on_event,
                 std::function<void(bool)> registered)
    : m_connection(retain(connection)),
      m_bus_name(std::move(bus_name)),
      m_look(std::move(look)),
      m_menu(menu),
      m_user_time(user_time),
      m_on_event(std::move(on_event)),
      m_registered_handler(std::move(registered)),
      m_interface(g_dbus_node_info_new_for_xml(interface_xml, nullptr), g_dbus_node_info_unref),
      m_cancellable(g_cancellable_new()) {}

// Cancels first, so a pending watcher call completes with the cancelled error, whose callback
// leaves self alone. Then the name and the object are released, each only if it was set up.
SniItem::~SniItem() {
    g_cancellable_cancel(m_cancellable.get());
    if (m_name != 0) {
        g_bus_unown_name(m_name);
    }
    if (m_registration != 0) {
        g_dbus_connection_unregister_object(m_connection.get(), m_registration);
    }
}

void SniItem::register_with_watcher() {
    // With NO_AUTO_START a missing watcher is not started; the call fails instead, and done(false)
    // reports it.
    g_dbus_connection_call(
        m_connection.get(), watcher_name, "/StatusNotifierWatcher", watcher_name,
        "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Any reply counts as a registration; its contents are not read.
            if (reply != nullptr) {
                g_variant_unref(reply);
                static_cast<SniItem*>(self)->done(true);
                return;
            }
            GErrorPtr owned(error);
            // Cancelled only by the item's end: `self` is gone then.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                static_cast<SniItem*>(self)->done(false);
            }
        },
        this);
}

// The first outcome wins. A lost name after a successful registration, or any later reply, changes
// nothing.
void SniItem::done(bool taken) {
    if (m_done) {
        return;
    }
    m_done = true;
    m_registered = taken;
    // The handler may let this item go.
    const std::function<void(bool)> handler = std::move(m_registered_handler);
    // Since the member was emptied by the move, a handler that destroys this item leaves nothing
    // here to touch afterwards.
    handler(taken);
}

// The change signals carry no arguments, so hosts read the property again through get_property. A
// null destination broadcasts the signal.
void SniItem::emit(const char* signal) {
    g_dbus_connection_emit_signal(m_connection.get(), nullptr, item_path, interface_name, signal,
                                  nullptr, nullptr);
}

void SniItem::set_icon(const Image& icon) {
    // The look changes before the signal, so a host that reads again at once sees the new value.
    m_look.icon = icon;
    emit("NewIcon");
}

void SniItem::set_tooltip(const std::string& tooltip) {
    m_look.tooltip = tooltip;
    emit("NewToolTip");
}

std::optional<Rect> SniItem::rect() const {
    if (!m_last_point) {
        return std::nullopt;
    }
    // A 1×1 rectangle at the last click's point. There is none before the first click or when a
    // click's point could not be known.
    return Rect{m_last_point->x, m_last_point->y, 1, 1};
}

// GTK wants the event that opens a menu, for its grab; a call over the bus has none, so it gets
// one made after the right button's release at the point.
void SniItem::popup_menu(int x, int y) const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkWindow* root = gdk_get_default_root_window();
    // The points are physical pixels and GDK wants logical ones, so they are divided by the scale.
    // For example, (300, 201) at scale 2 gives root (150, 100.5) and a rect at (150, 100).
    const int scale = scale_at(x, y);
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
    // The event holds its own reference to the root window, which gdk_event_free releases.
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x_root = static_cast<double>(x) / scale;
    trigger->button.y_root = static_cast<double>(y) / scale;
    // Without a seat, the event goes out with no device.
    if (seat != nullptr) {
        gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    }
    const GdkRectangle at{x / scale, y / scale, 1, 1};
    // Both gravities are north-west, so the menu's top-left corner sits at the point.
    gtk_menu_popup_at_rect(m_menu, root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);
}

// Hosts tell of a click with points of their own kinds: the screen point (xfce4-panel), one
// inside their own widget (mate-panel's notification area, waybar), or (0, 0) for none. The
// pointer is on the icon when a click activates it, so its place, read from the X server, is
// the click's; the host's point serves only when the pointer cannot be read.
void SniItem::activated(MouseButton button, int x, int y) {
    // The protocol gives no time: the click has come just now.
    m_user_time.note(GDK_CURRENT_TIME);
    // The host's point, in its own numbers; the event falls back to it when nothing better is
    // known.
    const Point host_point{static_cast<double>(x), static_cast<double>(y)};
    if (Result<Point> pointer = pointer_position()) {
        m_last_point = *pointer;
    } else {
        // (0, 0) means the host gave no point, so none is kept and rect() then gives none.
        m_last_point = x == 0 && y == 0 ? std::nullopt : std::optional(host_point);
    }
    // The event always carries a position: the pointer's, the host's point, or (0, 0) when neither
    // is known.
    m_on_event({.kind = TrayEventKind::click,
                .button = button,
                .state = ButtonState::released,
                .position = m_last_point.value_or(host_point)});
}

void SniItem::method_call(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
    auto* item = static_cast<SniItem*>(self);
    const std::string name = method;
    gint32 x = 0;
    gint32 y = 0;
    // Only these two methods carry (ii); the arguments of the others are never read.
    if (name == "Activate" || name == "ContextMenu") {
        g_variant_get(parameters, "(ii)", &x, &y);
    }
    // Answered first: what the click starts may block the loop or end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
        item->activated(MouseButton::left, x, y);
    } else if (name == "ContextMenu") {
        // Asked by a host that draws no menu of its own: ours opens at the point.
        item->activated(MouseButton::right, x, y);
        if (item->m_menu != nullptr) {
            // value_or gives (0, 0) when no point is known. lround turns the fractional pointer
            // position into whole pixels, for example 150.5 into 151.
            const Point at = item->m_last_point.value_or(Point{});
            item->popup_menu(static_cast<int>(std::lround(at.x)),
                             static_cast<int>(std::lround(at.y)));
        }
    }
    // SecondaryActivate and Scroll do nothing.
}

GVariant* SniItem::get_property(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError** error, gpointer self) {
    // A null value means the name is unknown, and the caller gets an UnknownProperty error.
    GVariant* value = static_cast<SniItem*>(self)->property(name);
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    }
    return value;
}

GVariant* SniItem::property(const std::string& name) const {
    if (name == "Category") {
        // Fixed values, together with Status below: the item always reports itself as an active
        // application-status icon.
        return g_variant_new_string("ApplicationStatus");
    }
    if (name == "Id") {
        return g_variant_new_string(m_look.id.c_str());
    }
    if (name == "Title") {
        return g_variant_new_string(m_look.title.c_str());
    }
    if (name == "Status") {
        return g_variant_new_string("Active");
    }
    if (name == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName") {
        // No named icons are used; the picture comes from IconPixmap alone.
        return g_variant_new_string("");
    }
    if (name == "IconPixmap") {
        return pixmaps(m_look.icon);
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        return no_pixmaps();
    }
    // Some hosts (lxqt-panel) show the title alone: it is the whole tooltip, status included,
    // as the XEmbed icon shows it.
    if (name == "ToolTip") {
        // The fields are icon name, icon pictures, title and description; the tooltip text fills
        // the title, and the rest stay empty.
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), m_look.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") {
        // False, so a host sends Activate for a click and ContextMenu for the menu.
        return g_variant_new_boolean(FALSE);
    }
    if (name == "Menu") {
        // "/" is the path given when no menu was exported.
        return g_variant_new_object_path(m_exported_menu ? menu_path : "/");
    }
    // Any other name reaches get_property as null and becomes an error.
    return nullptr;
}

}  // namespace shell::gtk
