#include "os/file_descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "os/error.h"

namespace os {
namespace {

// Host descriptors stay clear of 0 to 2: when the host runs with a standard stream closed, a
// file opened there would be overwritten as it becomes a child's standard stream.
constexpr int LOWEST_FREE_FD = 3;

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::expected<FileDescriptor, std::string> open_for_append(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    FileDescriptor opened(fd);
    if (fd < LOWEST_FREE_FD) {
        return duplicate(opened);
    }
    return opened;
}

std::expected<FileDescriptor, std::string> duplicate(const FileDescriptor& fd) {
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, LOWEST_FREE_FD);
    if (copy < 0) {
        return std::unexpected(os_error_text(errno));
    }
    return FileDescriptor(copy);
}

}  // namespace os
