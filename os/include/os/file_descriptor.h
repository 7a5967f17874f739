#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace os {

// An owned file descriptor, closed when the value goes.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    [[nodiscard]] int get() const { return m_fd; }

  private:
    int m_fd = -1;
};

// Opens `path` for writing at its end, creating it when missing (readable and writable by the
// user alone) and never truncating it. Close-on-exec, like every descriptor the host opens.
[[nodiscard]] std::expected<FileDescriptor, std::string> open_for_append(
    const std::filesystem::path& path);

// A second descriptor on the same open file (shared offset and flags), close-on-exec.
[[nodiscard]] std::expected<FileDescriptor, std::string> duplicate(const FileDescriptor& fd);

}  // namespace os
