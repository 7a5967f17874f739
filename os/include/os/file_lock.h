#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "os/file_descriptor.h"

namespace os {

// An exclusive lock on a file (flock), held as long as the descriptor is open in this process
// or in one that inherited it.
//
// The descriptor is close-on-exec, so that no other program inherits the lock; a new instance
// of this program that is handed the descriptor (os::SpawnOptions::handed_on_fds) holds the
// lock on without a gap, and finds the descriptor again here, which makes it close-on-exec
// again.
//
// Gives the descriptor that holds the lock, none when another process holds it, or an error
// when the file cannot be opened or locked. The file is created when missing, readable and
// writable by the user alone.
[[nodiscard]] std::expected<std::optional<FileDescriptor>, std::string> lock_file(
    const std::filesystem::path& path);

}  // namespace os
