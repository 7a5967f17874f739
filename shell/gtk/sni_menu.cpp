/*
 * Exports a GTK menu over D-Bus in the dbusmenu form. The constructor snapshots the menu's
 * children into a flat list whose positions give the item ids, and hooks each non-separator's
 * label and sensitivity notifications so that changes are broadcast as ItemsPropertiesUpdated.
 * Incoming calls go from the static vtable trampolines into call, which validates ids with known
 * before building replies from properties and layout. Host clicks reach clicked only after the
 * D-Bus reply has been sent. The object must outlive its registration, which the destructor
 * removes together with the signal handlers.
 */
#include "sni_menu.h"

#include <string>
#include <utility>

#include "signal.h"

namespace shell::gtk {
namespace {

// Parsed once per object by the constructor; create exports interfaces[0] of it, so this interface
// must stay the first one in the node.
constexpr const char* interface_xml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

constexpr const char* interface_name = "com.canonical.dbusmenu";
// The entries never change once the menu is made, so the layout keeps its first revision.
constexpr guint32 layout_revision = 1;

// dbusmenu labels take "_" as the mark of an access key, as GTK does; the host's texts have
// none, so each underscore is doubled to stand for itself.
std::string label_text(const char* text) {
    std::string label;
    // A null text gives an empty label; for example "Save_as" becomes "Save__as", so the host
    // shows the underscore rather than taking "a" as an access key.
    for (const char* c = text == nullptr ? "" : text; *c != '\0'; ++c) {
        label += *c;
        if (*c == '_') {
            label += '_';
        }
    }
    return label;
}

// `names` is a null-terminated list as decoded from a D-Bus "as" argument; both a null pointer and
// a list whose first element is null mean no filter.
bool wanted(const char* const* names, const char* name) {
    if (names == nullptr || names[0] == nullptr) {
        return true;  // an empty list asks for all
    }
    for (const char* const* n = names; *n != nullptr; ++n) {
        if (g_str_equal(*n, name)) {
            return true;
        }
    }
    return false;
}

// Takes ownership of `value`, which is expected to be a fresh floating variant. The builder sinks
// it when it is added; otherwise ref_sink followed by unref frees it, so a filtered-out property
// does not leak.
void add(GVariantBuilder& builder, const char* const* names, const char* name, GVariant* value) {
    if (wanted(names, name)) {
        g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
        g_variant_unref(g_variant_ref_sink(value));
    }
}

}  // namespace

Result<std::unique_ptr<SniMenu>> SniMenu::create(GDBusConnection* connection, const char* path,
                                                 GtkMenu* menu, UserTime& user_time) {
    // The object is heap-allocated before registration because its address becomes the vtable's
    // user data and must not move.
    std::unique_ptr<SniMenu> exported(new SniMenu(connection, path, menu, user_time));
    // Static because GDBus keeps the pointer for as long as the registration lives; set_property
    // is null, so every property is read-only.
    static const GDBusInterfaceVTable vtable{
        &SniMenu::method_call, &SniMenu::get_property, nullptr, {}};
    GError* error = nullptr;
    exported->m_registration =
        g_dbus_connection_register_object(connection, path, exported->m_interface->interfaces[0],
                                          &vtable, exported.get(), nullptr, &error);
    if (exported->m_registration == 0) {
        // The message is read before `owned` frees the error at scope exit; on this path
        // `exported` is destroyed with m_registration still 0, so the destructor does not
        // unregister anything.
        GErrorPtr owned(error);
        return std::unexpected(std::string("cannot export the tray menu: ") + error->message);
    }
    return exported;
}

SniMenu::SniMenu(GDBusConnection* connection, std::string path, GtkMenu* menu, UserTime& user_time)
    : m_connection(retain(connection)),
      m_path(std::move(path)),
      m_user_time(user_time),
      m_interface(g_dbus_node_info_new_for_xml(interface_xml, nullptr), g_dbus_node_info_unref) {
    // The children are read only once here, so items later added to or removed from the GTK menu
    // are not reflected; only label and sensitivity changes are followed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child != nullptr; child = child->next) {
        auto* widget = static_cast<GtkWidget*>(child->data);
        const bool separator = GTK_IS_SEPARATOR_MENU_ITEM(widget);
        m_entries.push_back({widget, separator});
        if (separator) {
            continue;
        }
        // Read after the push_back, so the first child gets id 1 and the i-th child gets i, which
        // matches the indexing m_entries[id - 1] used everywhere else.
        const int id = static_cast<int>(m_entries.size());
        // Separators get an id but no handlers, since they have no label or enabled state to
        // change.
        for (const char* property : {"notify::label", "notify::sensitive"}) {
            m_handlers.emplace_back(
                widget,
                connect_signal<void, GObject*, GParamSpec*>(
                    widget, property, [this, id](GObject*, GParamSpec*) { item_changed(id); }));
        }
    }
    // Frees only the list; the widgets stay owned by the menu.
    g_list_free(children);
}

SniMenu::~SniMenu() {
    // Disconnected first so that no notification can call item_changed on a half-destroyed object.
    for (const auto& [widget, handler] : m_handlers) {
        g_signal_handler_disconnect(widget, handler);
    }
    if (m_registration != 0) {
        g_dbus_connection_unregister_object(m_connection.get(), m_registration);
    }
}

bool SniMenu::known(int id) const {
    // Valid ids run from 0 (the root) to size inclusive; with three entries, 0 through 3 pass,
    // while -1 and 4 fail. Every caller of properties, layout and clicked checks this first.
    return id >= 0 && static_cast<std::size_t>(id) <= m_entries.size();
}

GVariant* SniMenu::properties(int id, const char* const* names) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The root carries only children-display; an entry is either a separator with just a type, or
    // an item with a label and an enabled flag.
    if (id == 0) {
        add(builder, names, "children-display", g_variant_new_string("submenu"));
    } else if (const Entry& entry = m_entries[static_cast<std::size_t>(id) - 1]; entry.separator) {
        add(builder, names, "type", g_variant_new_string("separator"));
    } else {
        add(builder, names, "label",
            g_variant_new_string(
                label_text(gtk_menu_item_get_label(GTK_MENU_ITEM(entry.widget))).c_str()));
        add(builder, names, "enabled",
            g_variant_new_boolean(gtk_widget_get_sensitive(entry.widget)));
    }
    return g_variant_builder_end(&builder);
}

// (ia{sv}av): the entry, its properties and its children, each child a variant of the same.
// A negative depth asks for every level below; any peer on the bus may send any depth, INT_MIN
// too.
GVariant* SniMenu::layout(int id, int depth, const char* const* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children, so recursion stops after one level. Depth 1 gives below 0, and
    // each child then adds no children of its own. Any negative depth is normalised to -1 rather
    // than computed as depth - 1, which for INT_MIN would overflow.
    if (id == 0 && depth != 0) {
        const int below = depth < 0 ? -1 : depth - 1;
        for (std::size_t child = 1; child <= m_entries.size(); ++child) {
            g_variant_builder_add(&children, "v", layout(static_cast<int>(child), below, names));
        }
    }
    // The @a{sv} takes the floating dictionary from properties, and &children ends the builder, so
    // the returned tuple is floating and owns both.
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

// `time` is the host's, of the user's click; 0 when the host gives none.
void SniMenu::clicked(int id, guint32 time) const {
    // The root is not an activatable item.
    if (id == 0) {
        return;
    }
    const Entry& entry = m_entries[static_cast<std::size_t>(id) - 1];
    // Separators and insensitive items ignore clicks, so a host that sends clicks for disabled
    // entries cannot trigger them.
    if (!entry.separator && gtk_widget_get_sensitive(entry.widget)) {
        // What the entry opens is the answer to this click, and shows with its time.
        m_user_time.note(time);
        gtk_menu_item_activate(GTK_MENU_ITEM(entry.widget));
    }
}

void SniMenu::item_changed(int id) {
    // Both changing properties are always sent together, whichever of the two notifications fired.
    const char* const names[] = {"label", "enabled", nullptr};
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id, names));
    // A null destination broadcasts the signal; the null builder for the a(ias) argument sends an
    // empty removedProps list.
    g_dbus_connection_emit_signal(m_connection.get(), nullptr, m_path.c_str(), interface_name,
                                  "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
}

void SniMenu::method_call(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<SniMenu*>(self)->call(method, parameters, invocation);
}

void SniMenu::call(const std::string& method, GVariant* parameters,
                   GDBusMethodInvocation* invocation) {
    // Returned through `return unknown(...)` so that each branch ends right after replying; every
    // invocation must be answered exactly once.
    const auto unknown = [&](int id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu entry %d", id);
    };
    if (method == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = 0;
        const gchar** names = nullptr;
        // ^a&s yields a newly allocated array of pointers into `parameters`, so only the array
        // itself is freed with g_free, on both the error and the success path.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
        // Any id other than the root returns a leaf, because entries have no children.
        if (!known(parent)) {
            g_free(names);
            return unknown(parent);
        }
        GVariant* tree = layout(parent, depth, names);
        g_free(names);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", layout_revision, tree));
    } else if (method == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        const gchar** names = nullptr;
        // Unknown ids are skipped silently here rather than failing the whole call.
        g_variant_get(parameters, "(ai^a&s)", &ids, &names);
        GVariantBuilder found;
        g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            if (known(id)) {
                g_variant_builder_add(&found, "(i@a{sv})", id, properties(id, names));
            }
        }
        g_variant_iter_free(ids);
        g_free(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    } else if (method == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        if (!known(id)) {
            return unknown(id);
        }
        const char* const names[] = {name, nullptr};
        // properties returns a floating variant, so it is sunk to take a reference that can be
        // dropped after the lookup. The value found is a new reference, unreffed once it has been
        // wrapped in the reply.
        GVariant* all = g_variant_ref_sink(properties(id, names));
        GVariant* value = g_variant_lookup_value(all, name, nullptr);
        g_variant_unref(all);
        // Reached when the entry lacks that property, such as "label" on a separator or the root.
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS,
                                                  "menu entry %d has no property %s", id, name);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (method == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        guint32 time = 0;
        // The variant data is skipped with nullptr; only the id, the event name and the time are
        // used. Events other than "clicked", for example "hovered", are accepted and ignored.
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, &time);
        if (!known(id)) {
            return unknown(id);
        }
        const bool click = g_str_equal(event, "clicked");
        // Answered first: the click may block the loop for a daemon request, or end the program.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (click) {
            clicked(id, time);
        }
    } else if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        // Clicks are gathered and run only after the reply, for the same reason as in Event.
        std::vector<std::pair<int, guint32>> clicks;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event = nullptr;
        guint32 time = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, &time)) {
            // Ids that are not known are reported back in idErrors, while the valid events in the
            // same group are still handled.
            if (!known(id)) {
                g_variant_builder_add(&errors, "i", id);
            } else if (g_str_equal(event, "clicked")) {
                clicks.emplace_back(id, time);
            }
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const auto& [click, at] : clicks) {
            clicked(click, at);
        }
    } else if (method == "AboutToShow") {
        // The entries are always current: nothing to update before the menu shows.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
        // Two empty lists: no entry needs an update, and no id is reported as an error.
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr), g_variant_new("ai", nullptr)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method.c_str());
    }
}

// These values do not depend on the instance, which is why the user data is ignored here.
GVariant* SniMenu::get_property(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError** error, gpointer) {
    const std::string property = name;
    if (property == "Version") {
        return g_variant_new_uint32(3);
    }
    if (property == "TextDirection") {
        return g_variant_new_string("ltr");
    }
    if (property == "Status") {
        return g_variant_new_string("normal");
    }
    if (property == "IconThemePath") {
        return g_variant_new_strv(nullptr, 0);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

}  // namespace shell::gtk
