#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <shell/types.h>
#include <nlohmann/json.hpp>

// The stream sets no bound on a line; a longer one than this, its LF included, is dropped.
inline constexpr std::size_t MAX_POINTER_LINE = std::size_t{1} << 20;

// One line of the pointer stream without its LF and the one CR directly before it.
[[nodiscard]] std::string_view strip_line_end(std::string_view line);

// The event of a stripped line "data: " followed by one JSON value; none for any other line.
[[nodiscard]] std::optional<nlohmann::json> parse_pointer_line(std::string_view line);

// Rewrites each of the pairs (`x`, `y`) and (`toX`, `toY`) whose members are both numbers with
// `convert`; a coordinate that is not finite becomes null.
void convert_pointer_coords(nlohmann::json& event,
                            const std::function<shell::Point(double x, double y)>& convert);

// A point as the page reads it: {"x": …, "y": …}, each null when not finite.
[[nodiscard]] nlohmann::json point_json(shell::Point point);
