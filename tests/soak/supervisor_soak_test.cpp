#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "host_env.h"
#include "memory_app.h"
#include "process_usage.h"
#include "state.h"
#include "supervisor.h"
#include "test_server.h"

namespace {

constexpr int kRuns = 500;

}  // namespace

// A daemon that ends at once, started again and again in virtual time: every run must be reaped
// and every descriptor of its start (the log's two, the null device) closed again.
TEST(SupervisorSoak, ADaemonThatExitsAtOnceIsRestartedFiveHundredTimes) {
    TestHome home;
    MemoryApp memory;
    Quillod& quillod = memory.app().state<Quillod>();
    const std::filesystem::path daemon = home.home() / "quillod";
    std::ofstream(daemon) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(daemon, std::filesystem::perms::owner_all);

    // A check of a running daemon waits until the process has really ended, so that each run
    // costs one check; every other sleep is the pause after an end, and the last one stops.
    std::atomic<int> pauses{0};
    HostEnv env;
    env.daemon_path = daemon;
    env.clock = std::make_shared<FakeClock>(
        [&](std::chrono::milliseconds) {
            std::optional<int> pid;
            {
                const std::lock_guard lock(quillod.child_mutex);
                if (quillod.child) {
                    pid = quillod.child->pid();
                }
            }
            if (pid) {
                siginfo_t info{};
                ::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT);
            } else if (++pauses == kRuns) {
                quillod.shutting_down = true;
            }
        },
        FakeClock::Record::nothing);

    const std::size_t descriptors_before = open_descriptors();
    std::thread supervisor([&] { supervise_daemon(memory.app(), env, {}); });
    supervisor.join();

    EXPECT_EQ(pauses.load(), kRuns);
    EXPECT_TRUE(no_child_processes()) << "a daemon was left unreaped";
    EXPECT_EQ(open_descriptors(), descriptors_before);
    const std::lock_guard lock(quillod.child_mutex);
    EXPECT_FALSE(quillod.child.has_value());
}
