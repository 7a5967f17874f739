/*
 * Shows and hides X11 windows, named by numeric handles, over one XCB connection that is opened on
 * first use and kept. NativeWindows::target checks that a handle fits an xcb_window_t and connects
 * if no display is held. show and hide take m_mutex, send checked requests and wait for each
 * result through check, then call drop_if_broken so that a broken connection is thrown away and
 * the next call reconnects. show refuses a window that needs blending when no compositing manager
 * owns the screen's selection.
 */
#include "os/native_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace os {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// A null display name makes xcb_connect use the DISPLAY environment variable, and it fills in
// screen with that display's default screen number.
std::expected<Connection, std::string> connect_display(int& screen) {
    // xcb_connect always gives an object, which must be disconnected even when it failed.
    Connection connection(xcb_connect(nullptr, &screen));
    if (int error = xcb_connection_has_error(connection.get()); error != 0) {
        return std::unexpected("cannot connect to the X display (xcb error " +
                               std::to_string(error) + ")");
    }
    return connection;
}

// A compositing manager owns the selection _NET_WM_CM_Sn of the screen it composites.
bool compositing_manager_runs(xcb_connection_t* connection, int screen) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    if (!atom) {
        return false;
    }
    // The atom is needed before the owner query can be sent, so the two round trips run one after
    // the other.
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                      nullptr),
        &std::free);
    // A failed owner query counts the same as XCB_NONE, which means no client holds the selection.
    return owner && owner->owner != XCB_NONE;
}

// xcb_request_check blocks until the server has handled the checked request. A null error alone
// does not prove success, so the connection's state is checked as well.
std::expected<void, std::string> check(xcb_connection_t* connection, xcb_void_cookie_t cookie,
                                       const char* what) {
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(connection, cookie), &std::free);
    if (error) {
        return std::unexpected(std::string("X11 ") + what + " failed (X error " +
                               std::to_string(error->error_code) + ")");
    }
    if (xcb_connection_has_error(connection) != 0) {
        return std::unexpected(std::string("X11 ") + what + " failed: the connection broke");
    }
    return {};
}

std::expected<xcb_window_t, std::string> window_id(std::uint64_t handle) {
    // Zero is XCB_NONE, and a larger value would be cut by the cast: 0x100000001 would turn into
    // window 1.
    if (handle == 0 || handle > std::numeric_limits<xcb_window_t>::max()) {
        return std::unexpected("not an X11 window id: " + std::to_string(handle));
    }
    return static_cast<xcb_window_t>(handle);
}

}  // namespace

// The connection and its screen number are kept and reset together.
struct NativeWindows::Display {
    Connection connection;
    int screen = 0;  // the default screen's number
};

NativeWindows::NativeWindows() = default;
NativeWindows::~NativeWindows() = default;

std::expected<NativeWindows::Target, std::string> NativeWindows::target(std::uint64_t handle) {
    const std::expected<xcb_window_t, std::string> window = window_id(handle);
    if (!window) {
        return std::unexpected(window.error());
    }
    // The handle is checked first, so a bad handle never opens a display.
    if (!m_display) {
        int screen = 0;
        std::expected<Connection, std::string> connection = connect_display(screen);
        if (!connection) {
            return std::unexpected(connection.error());
        }
        m_display = std::make_unique<Display>(Display{std::move(*connection), screen});
    }
    // The Target points into m_display, so it is only good while the lock is held and until
    // drop_if_broken resets the display.
    return Target{m_display.get(), *window};
}

void NativeWindows::drop_if_broken() {
    if (m_display && xcb_connection_has_error(m_display->connection.get()) != 0) {
        m_display.reset();
    }
}

std::expected<void, std::string> NativeWindows::show(std::uint64_t handle, Blending blending) {
    const std::lock_guard lock(m_mutex);
    const std::expected<Target, std::string> target = this->target(handle);
    if (!target) {
        return std::unexpected(target.error());
    }
    xcb_connection_t* c = target->display->connection.get();
    // The check runs before any request is sent, so a see-through window is never mapped without a
    // compositor.
    if (blending == Blending::required && !compositing_manager_runs(c, target->display->screen)) {
        // The selection queries may have broken the connection.
        drop_if_broken();
        return std::unexpected(
            "no compositing manager runs: the see-through window is not shown, since it would "
            "come out black");
    }
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    // Both requests are sent before either is checked, and the raise is queued ahead of the map.
    // Both checks always run.
    auto raise =
        xcb_configure_window_checked(c, target->window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    auto map = xcb_map_window_checked(c, target->window);
    std::expected<void, std::string> raised = check(c, raise, "raise");
    std::expected<void, std::string> mapped = check(c, map, "map");
    drop_if_broken();
    // When both requests fail, the raise error is returned. Otherwise the map result is returned.
    return raised ? mapped : raised;
}

std::expected<void, std::string> NativeWindows::hide(std::uint64_t handle) {
    const std::lock_guard lock(m_mutex);
    const std::expected<Target, std::string> target = this->target(handle);
    if (!target) {
        return std::unexpected(target.error());
    }
    xcb_connection_t* c = target->display->connection.get();
    std::expected<void, std::string> unmapped =
        check(c, xcb_unmap_window_checked(c, target->window), "unmap");
    drop_if_broken();
    return unmapped;
}

}  // namespace os
