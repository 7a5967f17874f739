#include "pointer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include <os/utf8.h>

#include "daemon_client.h"
#include "line_reader.h"
#include "pointer_line.h"

namespace {

constexpr std::chrono::seconds RECONNECT_DELAY{2};
// The page fades the hand out before the overlay goes.
constexpr std::chrono::milliseconds HIDE_DELAY{400};

[[nodiscard]] std::string stream_request(const DaemonConnection& connection) {
    return "GET /pointer HTTP/1.1\r\nHost: quillod\r\n" + connection.token_header +
           "Accept: text/event-stream\r\n\r\n";
}

void start_delayed_hide(const shell::App& app, const HostEnv& env) {
    try {
        std::thread(hide_pointer_later, app, env).detach();
    } catch (const std::system_error&) {
        // Hiding late is only a courtesy to the page's fade-out; hiding now keeps the overlay
        // from staying up.
        set_pointer_visible(app, false, env);
    }
}

void relay_event(const shell::App& app, const HostEnv& env, nlohmann::json event) {
    if (std::optional<shell::Window> overlay = app.window("pointer")) {
        convert_pointer_coords(
            event, [&](double x, double y) { return to_pointer_coords(*overlay, x, y); });
    }
    std::string type;
    if (event.is_object()) {
        if (auto member = event.find("type"); member != event.end() && member->is_string()) {
            type = member->get<std::string>();
        }
    }
    if (type == "conceal" || type == "reveal") {
        set_pointer_visible(app, type == "reveal", env);
        return;
    }
    if (type == "show") {
        shell::Result<shell::Point> cursor = app.cursor_position();
        std::optional<shell::Window> overlay = app.window("pointer");
        if (cursor && overlay) {
            event["start"] = point_json(to_pointer_coords(*overlay, cursor->x, cursor->y));
        }
        set_pointer_visible(app, true, env);
    }
    (void)emit_pointer_event(app, event);
    if (type == "hide") {
        start_delayed_hide(app, env);
    }
}

// Handles the stream's lines until it ends, a read fails or a line is not UTF-8.
void relay_stream(const shell::App& app, const HostEnv& env, LineReader& reader) {
    for (;;) {
        std::expected<LineReader::Line, std::string> line = reader.read_line(MAX_POINTER_LINE);
        if (!line) {
            return;
        }
        if (line->end == LineReader::LineEnd::too_long) {
            // Dropped up to its LF; the stream goes on after it.
            while (line && line->end == LineReader::LineEnd::too_long) {
                line = reader.read_line(MAX_POINTER_LINE);
            }
            if (!line || line->end == LineReader::LineEnd::end_of_stream) {
                return;
            }
            continue;
        }
        if (line->text.empty() || !os::is_valid_utf8(line->text)) {
            return;
        }
        if (std::optional<nlohmann::json> event = parse_pointer_line(strip_line_end(line->text))) {
            relay_event(app, env, std::move(*event));
        }
        if (line->end == LineReader::LineEnd::end_of_stream) {
            return;
        }
    }
}

}  // namespace

void layout_pointer_window(const shell::App& app) {
    std::optional<shell::Window> overlay = app.window("pointer");
    if (!overlay) {
        return;
    }
    shell::Result<std::vector<shell::Monitor>> monitors = app.monitors();
    if (monitors && !monitors->empty()) {
        std::int64_t left = std::numeric_limits<std::int64_t>::max();
        std::int64_t top = std::numeric_limits<std::int64_t>::max();
        std::int64_t right = std::numeric_limits<std::int64_t>::min();
        std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
        for (const shell::Monitor& monitor : *monitors) {
            left = std::min<std::int64_t>(left, monitor.position.x);
            top = std::min<std::int64_t>(top, monitor.position.y);
            right = std::max<std::int64_t>(right,
                                           std::int64_t{monitor.position.x} + monitor.size.width);
            bottom = std::max<std::int64_t>(bottom,
                                            std::int64_t{monitor.position.y} + monitor.size.height);
        }
        if (right > left && bottom > top) {
            constexpr std::int64_t widest = std::numeric_limits<std::uint32_t>::max();
            (void)overlay->set_position(
                {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)});
            (void)overlay->set_size({static_cast<std::uint32_t>(std::min(right - left, widest)),
                                     static_cast<std::uint32_t>(std::min(bottom - top, widest))});
        }
    }
    // Click-through and never focused, whatever became of the layout.
    (void)overlay->set_ignore_cursor_events(true);
    (void)overlay->set_focusable(false);
}

[[noreturn]] void run_pointer_stream(const shell::App& app, const HostEnv& env) {
    for (;;) {
        if (std::optional<DaemonConnection> connection = connect_daemon()) {
            // A failed write shows as the end of the stream.
            (void)connection->socket.write_all(stream_request(*connection));
            LineReader reader(connection->socket);
            relay_stream(app, env, reader);
        }
        env.clock->sleep_for(RECONNECT_DELAY);
    }
}

void hide_pointer_later(const shell::App& app, const HostEnv& env) {
    // Nothing cancels it: a "show" within the delay is hidden all the same.
    env.clock->sleep_for(HIDE_DELAY);
    set_pointer_visible(app, false, env);
}

void set_pointer_visible(const shell::App& app, bool visible, const HostEnv& env) {
    // The overlay is shown and hidden outside the shell, so that showing it never activates it.
    std::optional<shell::Window> overlay = app.window("pointer");
    if (!overlay || !env.set_native_visible) {
        return;
    }
    if (shell::Result<shell::NativeWindowHandle> handle = overlay->native_handle()) {
        env.set_native_visible(*handle, visible);
    }
}

shell::Point to_pointer_coords(const shell::Window& overlay, double x, double y) {
    const shell::PhysicalPosition origin =
        overlay.outer_position().value_or(shell::PhysicalPosition{});
    const double scale = overlay.scale_factor().value_or(1.0);
    return {(x - origin.x) / scale, (y - origin.y) / scale};
}

shell::Status emit_pointer_event(const shell::App& app, const nlohmann::json& event) {
    return app.emit_to("pointer", "pointer", event);
}
