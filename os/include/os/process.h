#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/file_descriptor.h"

namespace os {

// How a process ended. A process ended by a signal has no exit code.
struct ExitStatus {
    std::optional<int> code;
    bool operator==(const ExitStatus&) const = default;
};

struct SpawnOptions {
    std::filesystem::path executable;    // run as given, never looked up in PATH
    std::vector<std::string> arguments;  // after the executable's own name
    bool stdin_null = true;              // otherwise standard input is inherited
    // Descriptors that become the child's standard output and error; otherwise the child has
    // the host's.
    std::optional<int> stdout_fd;
    std::optional<int> stderr_fd;
    // Descriptors above the standard streams that the child also gets, at their own numbers
    // and without close-on-exec, whether or not they are close-on-exec in the host.
    std::vector<int> handed_on_fds = {};
};

// A started child process. Releasing it neither waits for nor ends the process.
class Child {
  public:
    Child(Child&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)), m_status(std::move(other.m_status)) {}
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() = default;

    [[nodiscard]] int pid() const { return m_pid; }

    // Whether the process has ended, without waiting: none while it runs. The first answer
    // that it has ended reaps it, and later calls give the same answer again.
    [[nodiscard]] std::expected<std::optional<ExitStatus>, std::string> try_wait();

    // Kills the process (SIGKILL); it is reaped by a later try_wait. Once the process has been
    // reaped its id may belong to another process, so nothing is sent then.
    [[nodiscard]] std::expected<void, std::string> terminate();

  private:
    friend std::expected<Child, std::string> spawn(const SpawnOptions& options);
    explicit Child(int pid) : m_pid(pid) {}

    int m_pid = -1;
    std::optional<ExitStatus> m_status;  // set once reaped
};

// Starts a process. It inherits the host's environment and working folder, default signal
// handling, and no descriptor of the host other than its three standard streams and the
// handed-on ones, whether the others are close-on-exec or not.
[[nodiscard]] std::expected<Child, std::string> spawn(const SpawnOptions& options);

}  // namespace os
