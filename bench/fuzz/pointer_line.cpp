// The pointer stream as the daemon writes it: line by line, each "data: " line one event, its
// coordinates converted into the overlay's pixels and the event written out for the page.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include <os/utf8.h>
#include <pointer_line.h>

namespace {

// Overlay origins and scale factors, the degenerate ones included.
constexpr shell::Point kOrigins[] = {{0, 0}, {-1920, 0}, {1e308, -1e308}};
constexpr double kScales[] = {1.0, 1.5, 0.0, 1e-308};

[[nodiscard]] bool numeric_pair(const nlohmann::json& event, const char* x, const char* y) {
    const auto first = event.find(x);
    const auto second = event.find(y);
    return first != event.end() && second != event.end() && first->is_number() &&
           second->is_number();
}

// A converted coordinate reaches the page as a finite number or as null.
[[nodiscard]] bool readable(const nlohmann::json& event, const char* key) {
    const nlohmann::json& value = event.at(key);
    return value.is_null() || (value.is_number_float() && std::isfinite(value.get<double>()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    std::size_t index = 0;
    while (!stream.empty()) {
        const std::size_t newline = stream.find('\n');
        const std::size_t length = newline == std::string_view::npos ? stream.size() : newline + 1;
        const std::string_view line = stream.substr(0, length);
        stream.remove_prefix(length);
        if (!os::is_valid_utf8(line)) {
            return 0;  // the stream ends there
        }
        std::optional<nlohmann::json> event = parse_pointer_line(strip_line_end(line));
        if (!event) {
            continue;
        }
        const shell::Point origin = kOrigins[index % std::size(kOrigins)];
        const double scale = kScales[index / std::size(kOrigins) % std::size(kScales)];
        ++index;
        const bool object = event->is_object();
        const bool point = object && numeric_pair(*event, "x", "y");
        const bool end_point = object && numeric_pair(*event, "toX", "toY");
        convert_pointer_coords(*event, [&](double x, double y) {
            return shell::Point{(x - origin.x) / scale, (y - origin.y) / scale};
        });
        if ((point && !(readable(*event, "x") && readable(*event, "y"))) ||
            (end_point && !(readable(*event, "toX") && readable(*event, "toY")))) {
            std::abort();
        }
        if (object) {
            (*event)["start"] = point_json({origin.x / scale, origin.y / scale});
        }
        // The shell writes the event out for the page; that must not throw.
        (void)event->dump();
    }
    return 0;
}
