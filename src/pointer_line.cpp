/*
 * Turns one line of the pointer event stream into JSON: strip_line_end removes the LF and one CR,
 * parse_pointer_line keeps only "data: " lines, and convert_pointer_coords and point_json rewrite
 * coordinates, writing null for any non-finite result.
 */
#include "pointer_line.h"

#include <cmath>

#include <os/json.h>

namespace {

constexpr std::string_view DATA_PREFIX = "data: ";

// JSON has no NaN or infinity, so such a value is written as null.
[[nodiscard]] nlohmann::json coordinate(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

void convert_pair(nlohmann::json& event, const char* x_key, const char* y_key,
                  const std::function<shell::Point(double, double)>& convert) {
    auto x = event.find(x_key);
    auto y = event.find(y_key);
    // Both members must be numbers; a pair with one member missing or a string leaves both
    // untouched.
    if (x == event.end() || y == event.end() || !x->is_number() || !y->is_number()) {
        return;
    }
    const shell::Point point = convert(x->get<double>(), y->get<double>());
    *x = coordinate(point.x);
    *y = coordinate(point.y);
}

}  // namespace

std::string_view strip_line_end(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
        // Only a CR directly before the removed LF goes; "a\r" with no LF stays as it is.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
    }
    return line;
}

std::optional<nlohmann::json> parse_pointer_line(std::string_view line) {
    if (!line.starts_with(DATA_PREFIX)) {
        return std::nullopt;
    }
    std::expected<nlohmann::json, std::string> event =
        os::parse_json(line.substr(DATA_PREFIX.size()));
    if (!event) {
        return std::nullopt;
    }
    return std::move(*event);
}

void convert_pointer_coords(nlohmann::json& event,
                            const std::function<shell::Point(double x, double y)>& convert) {
    if (!event.is_object()) {
        return;
    }
    convert_pair(event, "x", "y", convert);
    convert_pair(event, "toX", "toY", convert);
}

nlohmann::json point_json(shell::Point point) {
    return {{"x", coordinate(point.x)}, {"y", coordinate(point.y)}};
}
