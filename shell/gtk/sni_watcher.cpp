/*
 * Reports through m_changed whether items can be shown: true while the owner of the
 * StatusNotifierWatcher name says a host is registered, false otherwise. The name watch calls
 * appeared or vanished. For each new owner, appeared subscribes to all of that owner's signals on
 * the watcher path and asks for IsStatusNotifierHostRegistered. Each signal asks again. At most
 * one asynchronous Get is pending, guarded by a cancellable, so only the newest reply reaches
 * m_changed. stop_following tears down the subscription and any pending question before the name
 * watch is removed.
 */
#include "sni_watcher.h"

#include <utility>

namespace shell::gtk {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

}  // namespace

SniWatcher::SniWatcher(GDBusConnection* connection, std::function<void(bool)> changed)
    : m_connection(retain(connection)), m_changed(std::move(changed)) {
    // The watch holds `this` as user data with no destroy function, so the destructor must unwatch
    // before the object is freed.
    m_watch = g_bus_watch_name_on_connection(
        connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
            static_cast<SniWatcher*>(self)->appeared(owner);
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<SniWatcher*>(self)->vanished();
        },
        this, nullptr);
}

SniWatcher::~SniWatcher() {
    stop_following();
    g_bus_unwatch_name(m_watch);
}

void SniWatcher::stop_following() {
    // Cancelling makes the pending reply callback return early without touching `this`.
    if (m_asking) {
        g_cancellable_cancel(m_asking.get());
        m_asking.reset();
    }
    if (m_signals != 0) {
        g_dbus_connection_signal_unsubscribe(m_connection.get(), std::exchange(m_signals, 0));
    }
    // An empty owner means nothing is being followed, which appeared relies on to tell a first
    // appearance from a takeover.
    m_owner.clear();
}

void SniWatcher::appeared(const char* owner) {
    // A repeated report for the same owner keeps the current subscription and answer.
    if (m_owner == owner) {
        return;
    }
    if (!m_owner.empty()) {
        // Another process took the name over: its items start afresh.
        stop_following();
        m_changed(false);
    }
    m_owner = owner;
    // Every signal of the watcher (a host registered or gone, its properties changed) may change
    // the answer, so each one asks again.
    m_signals = g_dbus_connection_signal_subscribe(
        m_connection.get(), owner, nullptr, nullptr, watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer self) { static_cast<SniWatcher*>(self)->ask_for_host(); },
        this, nullptr);
    ask_for_host();
}

void SniWatcher::vanished() {
    stop_following();
    m_changed(false);
}

void SniWatcher::ask_for_host() {
    if (m_asking) {
        // The older question is cancelled so that a late reply cannot override a newer answer.
        g_cancellable_cancel(m_asking.get());
    }
    m_asking = adopt(g_cancellable_new());
    // NO_AUTO_START keeps this query from starting a watcher service that is not running.
    g_dbus_connection_call(
        m_connection.get(), m_owner.c_str(), watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_asking.get(),
        [](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            GErrorPtr owned(error);
            // Cancelled when a newer question or the watcher's end made this one moot; `self`
            // may be gone then.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                return;
            }
            // Any other failure, or a value that is not a boolean, counts as no host, and it is
            // still reported.
            bool host = false;
            if (reply != nullptr) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                       g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(reply);
            }
            auto* watcher = static_cast<SniWatcher*>(self);
            // Cleared before m_changed is called, so that the handler can trigger a fresh
            // ask_for_host without cancelling a finished question.
            watcher->m_asking.reset();
            watcher->m_changed(host);
        },
        this);
}

}  // namespace shell::gtk
