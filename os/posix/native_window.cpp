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

struct Display {
    Connection connection;
    int screen = 0;  // the default screen's number
};

std::expected<Display, std::string> connect_display() {
    // xcb_connect always gives an object, which must be disconnected even when it failed.
    int screen = 0;
    Connection connection(xcb_connect(nullptr, &screen));
    if (int error = xcb_connection_has_error(connection.get()); error != 0) {
        return std::unexpected("cannot connect to the X display (xcb error " +
                               std::to_string(error) + ")");
    }
    return Display{std::move(connection), screen};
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
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                      nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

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

// Runs `request` on a fresh connection for the window `handle`.
template <class Request>
std::expected<void, std::string> on_window(std::uint64_t handle, Request request) {
    if (handle == 0 || handle > std::numeric_limits<xcb_window_t>::max()) {
        return std::unexpected("not an X11 window id: " + std::to_string(handle));
    }
    auto display = connect_display();
    if (!display) {
        return std::unexpected(display.error());
    }
    return request(*display, static_cast<xcb_window_t>(handle));
}

}  // namespace

std::expected<void, std::string> show_native_window(std::uint64_t handle, Blending blending) {
    return on_window(
        handle,
        [blending](const Display& display,
                   xcb_window_t window) -> std::expected<void, std::string> {
            xcb_connection_t* c = display.connection.get();
            if (blending == Blending::required && !compositing_manager_runs(c, display.screen)) {
                return std::unexpected(
                    "no compositing manager runs: the see-through window is not "
                    "shown, since it would come out black");
            }
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            auto raise =
                xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            auto map = xcb_map_window_checked(c, window);
            if (auto raised = check(c, raise, "raise"); !raised) {
                return raised;
            }
            return check(c, map, "map");
        });
}

std::expected<void, std::string> hide_native_window(std::uint64_t handle) {
    return on_window(handle, [](const Display& display, xcb_window_t window) {
        xcb_connection_t* c = display.connection.get();
        return check(c, xcb_unmap_window_checked(c, window), "unmap");
    });
}

}  // namespace os
