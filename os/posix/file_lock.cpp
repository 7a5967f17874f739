#include "os/file_lock.h"

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/error.h"

namespace os {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[nodiscard]] bool try_lock(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// A descriptor of this process, other than `opened`, on the same file that holds the lock: one
// inherited from the instance that started this one. Locking again through the descriptor that
// holds the lock succeeds; through any other open of the file it fails.
std::optional<int> inherited_holder(int opened, const struct stat& file) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (parsed != std::errc() || end != name.data() + name.size() || fd == opened) {
            continue;
        }
        struct stat other {};
        if (::fstat(fd, &other) == 0 && same_file(other, file) && try_lock(fd)) {
            return fd;
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::optional<FileDescriptor>, std::string> lock_file(
    const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    FileDescriptor opened(fd);
    // Clear of 0 to 2, where a closed standard stream of the host would put it: there it would
    // be replaced in a new instance by that instance's standard stream.
    if (fd <= STDERR_FILENO) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) {
            return std::unexpected(os_error_text(errno));
        }
        opened = FileDescriptor(moved);
        fd = moved;
    }
    if (try_lock(fd)) {
        return std::optional<FileDescriptor>(std::move(opened));
    }
    if (errno != EWOULDBLOCK) {
        return std::unexpected(os_error_text(errno));
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (const std::optional<int> holder = inherited_holder(fd, file)) {
        FileDescriptor adopted(*holder);
        // It is handed on without close-on-exec; set again, so that nothing this instance
        // starts (its web processes, its daemon) holds the lock on.
        const int flags = ::fcntl(*holder, F_GETFD);
        if (flags < 0 || ::fcntl(*holder, F_SETFD, flags | FD_CLOEXEC) != 0) {
            return std::unexpected(os_error_text(errno));
        }
        return std::optional<FileDescriptor>(std::move(adopted));
    }
    return std::optional<FileDescriptor>();
}

}  // namespace os
