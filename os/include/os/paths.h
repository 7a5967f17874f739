#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace os {

// The absolute path of the running program's own executable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

}  // namespace os
