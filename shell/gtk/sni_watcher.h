#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "glib_ptr.h"

namespace shell::gtk {

// Follows the session bus's StatusNotifierWatcher: tells `changed` whether one is there with a
// registered host, each time that may have changed (the watcher came, went or was replaced, or a
// host registered or left). Its first word comes once the bus has answered.
class SniWatcher {
  public:
    SniWatcher(GDBusConnection* connection, std::function<void(bool)> changed);
    SniWatcher(const SniWatcher&) = delete;
    SniWatcher& operator=(const SniWatcher&) = delete;
    ~SniWatcher();

  private:
    void appeared(const char* owner);
    void vanished();
    void ask_for_host();
    void stop_following();

    GObjectPtr<GDBusConnection> m_connection;
    std::function<void(bool)> m_changed;
    guint m_watch = 0;
    guint m_signals = 0;
    GObjectPtr<GCancellable> m_asking;
    std::string m_owner;
};

}  // namespace shell::gtk
