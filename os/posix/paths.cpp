/*
 * Gives the running executable's path, read once from /proc/self/exe while statics are
 * initialised, and creates a folder together with any missing parents, making each one with mode
 * 0700.
 */
#include "os/paths.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "os/error.h"

namespace os {
namespace {

std::expected<std::filesystem::path, std::string> read_executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(os_error_text(error.value()));
    }
    return path;
}

// Read before main runs, while the file is surely the one that runs, and never changed.
const std::expected<std::filesystem::path, std::string> started_from = read_executable_path();

}  // namespace

std::expected<std::filesystem::path, std::string> executable_path() {
    return started_from;
}

// An empty path succeeds without doing anything. A folder that already exists keeps the mode it
// has.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return {};
    }
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return {};
    }
    // The root is its own parent, which ends the recursion.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = create_private_folders(folder.parent_path()); !parent) {
            return parent;
        }
    }
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return {};
    }
    const int mkdir_error = errno;
    // Made meanwhile by someone else.
    if (mkdir_error == EEXIST && std::filesystem::is_directory(folder, error)) {
        return {};
    }
    // EEXIST means something that is not a directory is in the way, such as a plain file with the
    // folder's name, so it is reported as ENOTDIR.
    return std::unexpected(os_error_text(mkdir_error == EEXIST ? ENOTDIR : mkdir_error));
}

}  // namespace os
