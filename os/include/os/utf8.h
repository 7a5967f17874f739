#pragma once

#include <string_view>

namespace os {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Removes characters with the Unicode White_Space property (TAB, LF, CR, the space, NBSP, the
// line and paragraph separators and the rest) from the end, or from both ends, of valid UTF-8.
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace os
