#include "os/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/error.h"

extern char** environ;

namespace os {
namespace {

// The two spawn records, destroyed on every way out.
class SpawnActions {
  public:
    SpawnActions() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnActions() {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    posix_spawn_file_actions_t* actions() { return &m_actions; }
    posix_spawnattr_t* attributes() { return &m_attributes; }

  private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
};

// A zero from each setup call, or the first failure's errno.
int prepare(const SpawnOptions& options, SpawnActions& spawn) {
    int error = 0;
    const auto step = [&error](int result) {
        if (error == 0) {
            error = result;
        }
    };
    if (options.stdin_null) {
        step(posix_spawn_file_actions_addopen(spawn.actions(), STDIN_FILENO, "/dev/null", O_RDONLY,
                                              0));
    }
    if (options.stdout_fd) {
        step(posix_spawn_file_actions_adddup2(spawn.actions(), *options.stdout_fd, STDOUT_FILENO));
    }
    if (options.stderr_fd) {
        step(posix_spawn_file_actions_adddup2(spawn.actions(), *options.stderr_fd, STDERR_FILENO));
    }
    // Libraries of the host open descriptors without close-on-exec; none of them may reach the
    // child. The actions run in order, so every number above the standard streams is closed
    // but the handed-on ones: the gaps below the highest of them one by one (a close of a
    // number that is not open counts as done), the rest at once.
    std::vector<int> kept = options.handed_on_fds;
    std::ranges::sort(kept);
    const auto [duplicates, end] = std::ranges::unique(kept);
    kept.erase(duplicates, end);
    if (!kept.empty() && kept.front() <= STDERR_FILENO) {
        return EBADF;
    }
    int next = STDERR_FILENO + 1;
    for (const int fd : kept) {
        for (; next < fd; ++next) {
            step(posix_spawn_file_actions_addclose(spawn.actions(), next));
        }
        // A descriptor duplicated onto itself loses close-on-exec in the child alone.
        step(posix_spawn_file_actions_adddup2(spawn.actions(), fd, fd));
        next = fd + 1;
    }
    step(posix_spawn_file_actions_addclosefrom_np(spawn.actions(), next));

    // The host may block or ignore signals (SIGPIPE, for one); the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    step(posix_spawnattr_setsigmask(spawn.attributes(), &none));
    step(posix_spawnattr_setsigdefault(spawn.attributes(), &all));
    step(posix_spawnattr_setflags(spawn.attributes(),
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    return error;
}

}  // namespace

Child& Child::operator=(Child&& other) noexcept {
    m_pid = std::exchange(other.m_pid, -1);
    m_status = std::move(other.m_status);
    return *this;
}

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
    if (m_status) {
        return m_status;
    }
    if (m_pid <= 0) {
        return std::unexpected(std::string("no process"));
    }
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (result == 0) {
        return std::nullopt;
    }
    m_status =
        ExitStatus{WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt};
    return m_status;
}

std::expected<void, std::string> Child::terminate() {
    if (m_status) {
        return {};
    }
    if (m_pid <= 0) {
        return std::unexpected(std::string("no process"));
    }
    if (::kill(m_pid, SIGKILL) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

std::expected<Child, std::string> spawn(const SpawnOptions& options) {
    SpawnActions spawn;
    if (const int error = prepare(options, spawn); error != 0) {
        return std::unexpected(os_error_text(error));
    }

    std::vector<std::string> words;
    words.reserve(options.arguments.size() + 1);
    words.push_back(options.executable.string());
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // glibc reports a failed exec (a missing file, for one) as the result of posix_spawn.
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, options.executable.c_str(), spawn.actions(),
                                    spawn.attributes(), argv.data(), environ);
    if (error != 0) {
        return std::unexpected(os_error_text(error));
    }
    return Child(static_cast<int>(pid));
}

}  // namespace os
