#include "supervisor.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "fake_clock.h"
#include "memory_app.h"
#include "state.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using Sleeps = std::vector<std::chrono::milliseconds>;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t open_descriptor_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

bool is_reaped(int pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Blocks until the process has ended, leaving it for the supervisor to reap.
void wait_until_ended(int pid) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

// The supervisor on a thread of its own, over an application on the in-memory shell, with a
// shell script as `quillod` and HOME in a temporary folder. Its clock runs virtual time: a
// check of a running daemon waits until that daemon has really ended, so each run costs exactly
// one 500 ms check; what happens in a pause is up to the test (`on_pause`). The application
// exits through `handle_exit` on its main thread, with a clock of its own.
class SupervisorTest : public ::testing::Test {
  protected:
    SupervisorTest() {
        m_env.clock = m_clock;
        m_env.daemon_path = m_home.home() / "bin" / "quillod";
        std::filesystem::create_directory(m_home.home() / "bin");
        m_clock->on_sleep([this](std::chrono::milliseconds duration) { on_sleep(duration); });
    }

    ~SupervisorTest() override {
        if (m_supervisor.joinable()) {
            quillod().shutting_down = true;
            m_supervisor.join();
        }
    }

    void write_daemon(const std::string& body) const {
        std::ofstream(m_env.daemon_path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(m_env.daemon_path, std::filesystem::perms::owner_all);
    }

    void start_supervisor() {
        m_supervisor = std::jthread(
            [this](std::stop_token stop) { supervise_daemon(m_app->app(), m_env, stop); });
    }

    void join_supervisor() { m_supervisor.join(); }
    // As the exit handler stops the host's threads.
    void stop_supervisor() { m_supervisor.request_stop(); }

    [[nodiscard]] Quillod& quillod() const { return *m_quillod; }

    [[nodiscard]] std::optional<int> daemon_pid() const {
        const std::lock_guard lock(quillod().child_mutex);
        return quillod().child ? std::optional(quillod().child->pid()) : std::nullopt;
    }

    [[nodiscard]] std::string log() const { return read_file(m_home.data() / "quillod.log"); }

    // The sleeps of the supervisor other than its checks of a running daemon.
    [[nodiscard]] Sleeps pauses() const {
        const std::lock_guard lock(m_mutex);
        return m_pauses;
    }

    void clear_pauses() {
        const std::lock_guard lock(m_mutex);
        m_pauses.clear();
    }

    // The id of the first daemon that the supervisor checks while it runs. Set up before the
    // supervisor starts.
    [[nodiscard]] std::future<int> first_watched_pid() {
        auto promise = std::make_shared<std::promise<int>>();
        std::future<int> pid = promise->get_future();
        on_watch = [promise, first = std::make_shared<std::once_flag>()](int watched) {
            std::call_once(*first, [&] { promise->set_value(watched); });
        };
        return pid;
    }

    // Stops supervision at the `count`-th pause, as if the exit handler had run then.
    void stop_at_pause(std::size_t count) {
        on_pause = [this, count](std::chrono::milliseconds) {
            if (pauses().size() == count) {
                quillod().shutting_down = true;
            }
        };
    }

    TestHome m_home;
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    FakeClock m_exit_clock;
    HostEnv m_env;
    std::function<void(int pid)> on_watch;  // a check begins while daemon `pid` runs
    std::function<void(std::chrono::milliseconds)> on_pause;
    // The test's own: the supervisor's thread here is the test's, which may outlive the loop.
    std::shared_ptr<Quillod> m_quillod = std::make_shared<Quillod>();
    std::optional<MemoryApp> m_app{exit_handled()};

  private:
    [[nodiscard]] MemoryAppOptions exit_handled() {
        MemoryAppOptions options;
        options.quillod = m_quillod;
        options.on_run_event = [this](const shell::App& app, const shell::RunEvent& event) {
            handle_exit(app, event, m_exit_clock);
        };
        return options;
    }

    void on_sleep(std::chrono::milliseconds duration) {
        if (const std::optional<int> pid = daemon_pid()) {
            if (on_watch) {
                on_watch(*pid);
            }
            wait_until_ended(*pid);
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_pauses.push_back(duration);
        }
        if (on_pause) {
            on_pause(duration);
        }
    }

    mutable std::mutex m_mutex;
    Sleeps m_pauses;
    std::jthread m_supervisor;
};

TEST_F(SupervisorTest, DaemonOutputOfSuccessiveRunsAccumulatesInTheLog) {
    // The folder is made when missing; the log is appended to, never truncated.
    std::filesystem::remove_all(m_home.data());
    write_daemon(
        R"sh(echo "args: $*"; echo "stdin: $(readlink /proc/$$/fd/0)"; echo "error" >&2)sh");
    stop_at_pause(3);
    start_supervisor();
    join_supervisor();

    const std::string run = "args: run --app\nstdin: /dev/null\nerror\n";
    EXPECT_EQ(log(), run + run + run);
    EXPECT_EQ(pauses(), (Sleeps{3000ms, 3000ms, 3000ms}));
}

TEST_F(SupervisorTest, LogKeepsWhatWasThereBefore) {
    std::ofstream(m_home.data() / "quillod.log") << "an earlier run\n";
    write_daemon("echo again");
    stop_at_pause(1);
    start_supervisor();
    join_supervisor();
    EXPECT_EQ(log(), "an earlier run\nagain\n");
}

struct PauseCase {
    const char* name;
    int exit_code;
    std::chrono::milliseconds pause;
};

class SupervisorPauseTest : public SupervisorTest,
                            public ::testing::WithParamInterface<PauseCase> {};

TEST_P(SupervisorPauseTest, PauseAfterTheDaemonEnds) {
    write_daemon("exit " + std::to_string(GetParam().exit_code));
    stop_at_pause(1);
    start_supervisor();
    join_supervisor();
    EXPECT_EQ(pauses(), Sleeps{GetParam().pause});
    EXPECT_FALSE(m_app->backend().restart_requested());
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, SupervisorPauseTest,
                         ::testing::Values(PauseCase{"success", 0, 3000ms},
                                           PauseCase{"failure", 1, 3000ms},
                                           PauseCase{"other", 74, 3000ms},
                                           PauseCase{"restart_without_marker", 75, 500ms}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SupervisorTest, DaemonKilledBySignalCountsAsAnEndWithoutCode) {
    write_daemon("kill -KILL $$");
    stop_at_pause(1);
    start_supervisor();
    join_supervisor();
    EXPECT_EQ(pauses(), Sleeps{3000ms});
}

TEST_F(SupervisorTest, ExitCode75WithMarkerDeletesItAndRestartsTheApplication) {
    std::ofstream(m_home.data() / "restart-app").flush();
    write_daemon("exit 75");
    start_supervisor();

    ASSERT_TRUE(m_app->backend().wait_until_restart());
    EXPECT_FALSE(std::filesystem::exists(m_home.data() / "restart-app"));
    // The restart went through the exit handler, which found no daemon to wait for.
    EXPECT_TRUE(quillod().shutting_down);
    EXPECT_TRUE(m_exit_clock.sleeps().empty());
    EXPECT_TRUE(pauses().empty());
    // Having asked for the restart, the supervisor ends by itself.
    join_supervisor();
}

TEST_F(SupervisorTest, MarkerFolderCountsAsTheMarker) {
    std::filesystem::create_directory(m_home.data() / "restart-app");
    write_daemon("exit 75");
    start_supervisor();
    ASSERT_TRUE(m_app->backend().wait_until_restart());
    EXPECT_FALSE(std::filesystem::exists(m_home.data() / "restart-app"));
    join_supervisor();
}

TEST_F(SupervisorTest, MissingDaemonIsReportedWithItsFullPathAndRetriedEveryFiveSeconds) {
    stop_at_pause(2);
    ::testing::internal::CaptureStderr();
    start_supervisor();
    join_supervisor();
    const std::string output = ::testing::internal::GetCapturedStderr();

    const std::string line = "couldn't start quillod (" + m_env.daemon_path.string() +
                             "): No such file or directory (os error 2)\n";
    EXPECT_EQ(output, line + line);
    EXPECT_EQ(pauses(), (Sleeps{5000ms, 5000ms}));
}

TEST_F(SupervisorTest, AStopEndsEveryPauseAndCheckAtOnce) {
    const struct {
        std::string name;
        std::string daemon;  // none: the start fails
        Sleeps pauses;       // the one that the stop cuts short
    } cases[] = {
        {"after a failed start", "", {5000ms}},
        {"after the daemon ended", "exit 0", {3000ms}},
        {"after exit code 75", "exit 75", {500ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_env.daemon_path);
        if (!c.daemon.empty()) {
            write_daemon(c.daemon);
        }
        clear_pauses();
        on_pause = [this](std::chrono::milliseconds) { stop_supervisor(); };
        ::testing::internal::CaptureStderr();
        start_supervisor();
        join_supervisor();
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(pauses(), c.pauses);
        EXPECT_FALSE(quillod().shutting_down);
    }
}

TEST_F(SupervisorTest, AStopWhileTheDaemonRunsLeavesItInItsSlot) {
    write_daemon("exec sleep 30");
    std::future<int> watched = first_watched_pid();
    start_supervisor();
    const int pid = watched.get();
    stop_supervisor();
    ::kill(pid, SIGKILL);  // lets the check that waits for its end go on
    join_supervisor();
    // Stopped during a check: the daemon stays in its slot, where the exit handler, which stops
    // the threads only after it has dealt with the daemon, would have found it.
    EXPECT_EQ(daemon_pid(), pid);
    EXPECT_TRUE(pauses().empty());
}

TEST_F(SupervisorTest, QuitWhileTheDaemonEndsWithinThreeSecondsTerminatesNothing) {
    const std::filesystem::path fifo = m_home.home() / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_daemon("read line < '" + fifo.string() + "'; echo 'ended by itself'");
    std::future<int> watched = first_watched_pid();
    start_supervisor();
    const int pid = watched.get();

    // A little while into the exit handler's wait, the daemon ends on its own.
    m_exit_clock.on_sleep([&](std::chrono::milliseconds) {
        std::ofstream(fifo) << "go\n";
        wait_until_ended(pid);
        m_exit_clock.on_sleep(nullptr);
    });
    EXPECT_EQ(m_app->exit(0), 0);
    join_supervisor();

    EXPECT_EQ(m_exit_clock.sleeps(), Sleeps{100ms});
    EXPECT_EQ(log(), "ended by itself\n");
    EXPECT_TRUE(is_reaped(pid));
    EXPECT_TRUE(pauses().empty());
}

TEST_F(SupervisorTest, QuitWhileTheDaemonRunsOnTerminatesItAfterThreeSeconds) {
    const std::filesystem::path fifo = m_home.home() / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_daemon("echo started > '" + fifo.string() + "'; exec sleep 1000");
    std::future<int> watched = first_watched_pid();
    start_supervisor();
    const int pid = watched.get();
    std::string started;
    std::getline(std::ifstream(fifo), started);
    ASSERT_EQ(started, "started");

    EXPECT_EQ(m_app->exit(0), 0);
    join_supervisor();

    EXPECT_EQ(m_exit_clock.sleeps(), Sleeps(30, 100ms));
    EXPECT_EQ(m_exit_clock.elapsed(), 3000ms);
    EXPECT_TRUE(is_reaped(pid));
    // The supervisor saw the end and stopped, without a pause or a new start.
    EXPECT_TRUE(pauses().empty());
}

TEST_F(SupervisorTest, ExitRequestThatIsOnlyAnnouncedSetsNothing) {
    for (const shell::RunEventKind kind :
         {shell::RunEventKind::ready, shell::RunEventKind::exit_requested}) {
        handle_exit(m_app->app(), shell::RunEvent{kind, 0}, m_exit_clock);
    }
    EXPECT_FALSE(quillod().shutting_down);
}

struct QuitInPauseCase {
    const char* name;
    bool daemon_present;
    std::chrono::milliseconds pause;
};

class SupervisorQuitInPauseTest : public SupervisorTest,
                                  public ::testing::WithParamInterface<QuitInPauseCase> {};

TEST_P(SupervisorQuitInPauseTest, StartsNoFurtherDaemon) {
    if (GetParam().daemon_present) {
        write_daemon("echo run");
    }
    std::promise<void> pausing;
    std::promise<void> quit_done;
    std::shared_future<void> resume = quit_done.get_future().share();
    on_pause = [&](std::chrono::milliseconds) {
        pausing.set_value();
        resume.wait();
    };
    ::testing::internal::CaptureStderr();
    start_supervisor();
    pausing.get_future().wait();

    EXPECT_EQ(m_app->exit(0), 0);
    quit_done.set_value();
    join_supervisor();
    (void)::testing::internal::GetCapturedStderr();

    // The exit handler found no daemon and returned at once.
    EXPECT_TRUE(m_exit_clock.sleeps().empty());
    EXPECT_EQ(pauses(), Sleeps{GetParam().pause});
    EXPECT_EQ(log(), GetParam().daemon_present ? "run\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Pauses, SupervisorQuitInPauseTest,
                         ::testing::Values(QuitInPauseCase{"after_an_end", true, 3000ms},
                                           QuitInPauseCase{"after_a_failed_start", false, 5000ms}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SupervisorTest, NoDaemonIsStartedOnceTheExitHandlerHasLookedAtTheSlot) {
    write_daemon("echo started");
    std::unique_lock slot(quillod().child_mutex);
    start_supervisor();
    // Once the log is open the supervisor is on its way to the slot, which the test holds, as
    // the exit handler would.
    const std::filesystem::path log_path = m_home.data() / "quillod.log";
    for (int i = 0; i < 10000 && !std::filesystem::exists(log_path); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(std::filesystem::exists(log_path));
    quillod().shutting_down = true;
    slot.unlock();
    join_supervisor();

    EXPECT_EQ(log(), "");
    EXPECT_FALSE(daemon_pid().has_value());
}

TEST_F(SupervisorTest, ManyRestartsLeaveNoZombieAndNoDescriptor) {
    constexpr std::size_t RUNS = 40;
    write_daemon("echo $$");
    stop_at_pause(RUNS);
    const std::size_t descriptors = open_descriptor_count();
    start_supervisor();
    join_supervisor();

    EXPECT_EQ(open_descriptor_count(), descriptors);
    const std::string output = log();
    const std::regex pid_line("(\\d+)\n");
    std::size_t runs = 0;
    for (auto line = std::sregex_iterator(output.begin(), output.end(), pid_line);
         line != std::sregex_iterator(); ++line, ++runs) {
        const int pid = std::stoi((*line)[1]);
        EXPECT_TRUE(is_reaped(pid)) << pid;
    }
    EXPECT_EQ(runs, RUNS);
}

}  // namespace
