#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace os {

// Objects and arrays nested deeper than this fail to parse: a deeper value could overflow the
// stack when it is later written out or compared.
inline constexpr std::size_t max_json_depth = 512;

// Reads one JSON text, with white space around the value and nothing else. This is the one reader
// for bytes from outside the program: the daemon's answers and the pages' messages. A failure reads
// "<message> at line L column C", where C counts the bytes of line L up to and including the one
// that failed; an empty input gives "EOF while parsing a value at line 1 column 0".
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

}  // namespace os
