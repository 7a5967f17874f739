#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace os {

// The absolute path of the running program's own executable, as it was when the program
// started. An update that replaces the file by rename leaves the running program on the old,
// deleted file, and /proc/self/exe then names "... (deleted)"; this path names the new file.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

// Creates `folder` and every missing parent, each readable by the user alone (0700). Folders
// that exist already are left as they are.
[[nodiscard]] std::expected<void, std::string> create_private_folders(
    const std::filesystem::path& folder);

}  // namespace os
