#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace os {

// The value of an environment variable; none when it is unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> env_utf8(std::string_view name);

}  // namespace os
