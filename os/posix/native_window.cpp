#include "os/native_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace os {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

std::expected<Connection, std::string> connect_display() {
    // xcb_connect always gives an object, which must be disconnected even when it failed.
    Connection connection(xcb_connect(nullptr, nullptr));
    if (int error = xcb_connection_has_error(connection.get()); error != 0) {
        return std::unexpected("cannot connect to the X display (xcb error " +
                               std::to_string(error) + ")");
    }
    return connection;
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
    auto connection = connect_display();
    if (!connection) {
        return std::unexpected(connection.error());
    }
    return request(connection->get(), static_cast<xcb_window_t>(handle));
}

}  // namespace

std::expected<void, std::string> show_native_window(std::uint64_t handle) {
    return on_window(handle, [](xcb_connection_t* c, xcb_window_t window) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        auto raise = xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        auto map = xcb_map_window_checked(c, window);
        if (auto raised = check(c, raise, "raise"); !raised) {
            return raised;
        }
        return check(c, map, "map");
    });
}

std::expected<void, std::string> hide_native_window(std::uint64_t handle) {
    return on_window(handle, [](xcb_connection_t* c, xcb_window_t window) {
        return check(c, xcb_unmap_window_checked(c, window), "unmap");
    });
}

}  // namespace os
