#include "pointer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <os/utf8.h>

#include "daemon_client.h"
#include "line_reader.h"
#include "pointer_line.h"

namespace {

constexpr std::chrono::seconds RECONNECT_DELAY{2};

[[nodiscard]] std::string stream_request(const DaemonConnection& connection) {
    return "GET /pointer HTTP/1.1\r\nHost: quillod\r\n" + connection.token_header +
           "Accept: text/event-stream\r\n\r\n";
}

// Gives the event's type, empty when it has none.
std::string relay_event(const shell::App& app, OverlayVisibility& visibility,
                        nlohmann::json event) {
    std::string type;
    if (event.is_object()) {
        if (auto member = event.find("type"); member != event.end() && member->is_string()) {
            type = member->get<std::string>();
        }
    }
    if (type == "show" || type == "reveal") {
        // At once, before anything waits for the main thread: the event has come, so the hide
        // before it must not run out meanwhile.
        visibility.cancel_hide();
    }
    if (std::optional<shell::Window> overlay = app.window("pointer")) {
        convert_pointer_coords(
            event, [&](double x, double y) { return to_pointer_coords(*overlay, x, y); });
    }
    if (type == "conceal" || type == "reveal") {
        visibility.set_pointer_visible(type == "reveal");
        return type;
    }
    if (type == "show") {
        shell::Result<shell::Point> cursor = app.cursor_position();
        std::optional<shell::Window> overlay = app.window("pointer");
        if (cursor && overlay) {
            event["start"] = point_json(to_pointer_coords(*overlay, cursor->x, cursor->y));
        }
        visibility.set_pointer_visible(true);
    }
    (void)emit_pointer_event(app, event);
    if (type == "hide") {
        visibility.hide_pointer_later();
    }
    return type;
}

// A session runs from a "show" or "reveal" to the next "hide"; a "conceal" leaves it running.
class Session {
  public:
    void follow(const std::string& type) {
        if (type == "show" || type == "reveal") {
            m_open = true;
        } else if (type == "hide") {
            m_open = false;
        }
    }
    [[nodiscard]] bool open() const { return m_open; }

  private:
    bool m_open = false;
};

// Handles the stream's lines until it ends, a read fails or a line is not UTF-8.
void relay_stream(const shell::App& app, OverlayVisibility& visibility, LineReader& reader,
                  Session& session) {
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
            session.follow(relay_event(app, visibility, std::move(*event)));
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

void run_pointer_stream(const shell::App& app, const HostEnv& env, OverlayVisibility& visibility,
                        std::stop_token stop) {
    do {
        if (std::optional<DaemonConnection> connection = connect_daemon()) {
            // There is no read time-out: a stop ends the wait on the stream by ending the stream.
            const std::stop_callback end_stream(stop, [&] { connection->socket.shutdown(); });
            // A failed write shows as the end of the stream.
            (void)connection->socket.write_all(stream_request(*connection));
            LineReader reader(connection->socket);
            Session session;
            relay_stream(app, visibility, reader, session);
            // A daemon that ends in the middle of a session (a crash, a restart after an update)
            // never sends its "hide", and no later stream ends a session of this one: it ends
            // here, as its "hide" would have ended it, so that no hand stays on the screen.
            if (session.open() && !stop.stop_requested()) {
                (void)relay_event(app, visibility, nlohmann::json{{"type", "hide"}});
            }
        }
    } while (env.clock->wait_for(RECONNECT_DELAY, stop));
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
