#include "supervisor.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <os/file_descriptor.h>
#include <os/paths.h>
#include <os/process.h>

#include "daemon_client.h"
#include "host_threads.h"
#include "state.h"

namespace {

using namespace std::chrono_literals;

constexpr auto CHECK_INTERVAL = 500ms;
constexpr auto FAILED_START_PAUSE = 5000ms;
constexpr auto END_PAUSE = 3000ms;
constexpr auto QUICK_RESTART_PAUSE = 500ms;
constexpr auto EXIT_WAIT = 3000ms;
constexpr auto EXIT_CHECK_INTERVAL = 100ms;

// The daemon's standard output and error, both appended to one log file; either none, and
// the daemon inherits the host's streams.
struct LogStreams {
    std::optional<os::FileDescriptor> out;
    std::optional<os::FileDescriptor> err;
};

[[nodiscard]] LogStreams open_log(const std::filesystem::path& folder) {
    std::expected<os::FileDescriptor, std::string> out =
        os::open_for_append(folder / "quillod.log");
    if (!out) {
        return {};
    }
    std::expected<os::FileDescriptor, std::string> err = os::duplicate(*out);
    if (!err) {
        return {};
    }
    return {std::move(*out), std::move(*err)};
}

[[nodiscard]] std::optional<int> descriptor_of(const std::optional<os::FileDescriptor>& fd) {
    return fd ? std::optional<int>(fd->get()) : std::nullopt;
}

void report_failed_start(const std::filesystem::path& executable, const std::string& error) {
    // One write, so that the line stays whole beside other writers.
    const std::string line =
        "couldn't start quillod (" + executable.string() + "): " + error + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

enum class Start { started, failed, shutting_down };

// Starts the daemon and stores it in `child`. The lock is held from the last look at
// `shutting_down` until the handle is stored: the exit handler sets the flag before it takes the
// lock, so it either finds this daemon in `child` or this start sees the flag and starts nothing.
// No daemon can be started behind the exit handler's back and outlive the program.
[[nodiscard]] Start start_daemon(Quillod& quillod, const std::filesystem::path& executable,
                                 const std::filesystem::path& folder) {
    const LogStreams log = open_log(folder);
    std::unique_lock lock(quillod.child_mutex);
    if (quillod.shutting_down) {
        return Start::shutting_down;
    }
    std::expected<os::Child, std::string> child = os::spawn({
        .executable = executable,
        .arguments = {"run", "--app"},
        .stdin_null = true,
        .stdout_fd = descriptor_of(log.out),
        .stderr_fd = descriptor_of(log.err),
    });
    if (!child) {
        lock.unlock();
        report_failed_start(executable, child.error());
        return Start::failed;
    }
    quillod.child = std::move(*child);
    return Start::started;
}

struct Ended {
    std::optional<int> exit_code;
};
struct Stopped {};

// Checks the daemon every 500 ms until it has ended, giving its exit code if it gave one (an
// empty slot or a failed check counts as an end without a code), or until `stop` is requested.
[[nodiscard]] std::variant<Ended, Stopped> watch_daemon(Quillod& quillod, const Clock& clock,
                                                        const std::stop_token& stop) {
    for (;;) {
        if (!clock.wait_for(CHECK_INTERVAL, stop)) {
            return Stopped{};
        }
        const std::lock_guard lock(quillod.child_mutex);
        if (!quillod.child) {
            return Ended{};
        }
        std::expected<std::optional<os::ExitStatus>, std::string> ended = quillod.child->try_wait();
        if (!ended) {
            return Ended{};
        }
        if (*ended) {
            return Ended{(*ended)->code};
        }
    }
}

// Waits up to 3 s for the daemon in `child` to end, then terminates it.
void end_daemon(Quillod& quillod, const Clock& clock) {
    // Held for the whole wait, so the supervisor neither clears nor replaces the slot meanwhile.
    const std::lock_guard lock(quillod.child_mutex);
    if (!quillod.child) {
        return;
    }
    const Clock::TimePoint deadline = clock.now() + EXIT_WAIT;
    for (;;) {
        if (clock.now() >= deadline) {
            // A failed termination is ignored: the program exits all the same.
            (void)quillod.child->terminate();
            return;
        }
        std::expected<std::optional<os::ExitStatus>, std::string> ended = quillod.child->try_wait();
        if (ended && *ended) {
            return;
        }
        clock.sleep_for(EXIT_CHECK_INTERVAL);
    }
}

}  // namespace

void supervise_daemon(const shell::App& app, const HostEnv& env, std::stop_token stop) {
    Quillod& quillod = app.state<Quillod>();
    const Clock& clock = *env.clock;
    for (;;) {
        if (quillod.shutting_down) {
            return;
        }
        const std::filesystem::path folder = data_folder();
        std::error_code ignored;
        (void)os::create_private_folders(folder);

        switch (start_daemon(quillod, env.daemon_path, folder)) {
            case Start::shutting_down:
                return;
            case Start::failed:
                if (!clock.wait_for(FAILED_START_PAUSE, stop)) {
                    return;
                }
                continue;
            case Start::started:
                break;
        }

        // Stopped only once the exit handler has dealt with the daemon, which stays in `child`.
        const std::variant<Ended, Stopped> watched = watch_daemon(quillod, clock, stop);
        if (std::holds_alternative<Stopped>(watched)) {
            return;
        }
        const std::optional<int> exit_code = std::get<Ended>(watched).exit_code;
        {
            // Releasing the handle leaves the process alone.
            const std::lock_guard lock(quillod.child_mutex);
            quillod.child.reset();
        }
        if (quillod.shutting_down) {
            return;
        }

        auto pause = END_PAUSE;
        if (exit_code == DAEMON_RESTART_EXIT_CODE) {
            const std::filesystem::path marker = folder / "restart-app";
            if (std::filesystem::exists(marker, ignored)) {
                std::filesystem::remove(marker, ignored);
                // Nothing more is supervised here: the new instance starts its own daemon.
                app.request_restart();
                return;
            }
            pause = QUICK_RESTART_PAUSE;
        }
        if (!clock.wait_for(pause, stop)) {
            return;
        }
    }
}

void handle_exit(const shell::App& app, const shell::RunEvent& event, const Clock& clock) {
    if (event.kind != shell::RunEventKind::exit) {
        return;
    }
    Quillod& quillod = app.state<Quillod>();
    quillod.shutting_down.exchange(true);
    end_daemon(quillod, clock);
    // Only now: the supervisor must not start a daemon behind the exit handler's back, nor clear
    // `child` while it is waited for. The loop has ended, so no thread waits for the main thread.
    if (HostThreads* threads = app.try_state<HostThreads>()) {
        threads->stop();
    }
}
