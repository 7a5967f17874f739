#include "startup.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_clock.h"
#include "host_threads.h"
#include "memory_app.h"
#include "state.h"
#include "test_server.h"
#include "tray_icons.h"

namespace {

using namespace std::chrono_literals;
using shell::memory::MemoryBackend;

// The background threads as they first sleep: each is parked there until the application
// exits, so that none of them runs on meanwhile, and the test learns which started and what it
// saw then.
class ThreadParking {
  public:
    struct Arrival {
        std::chrono::milliseconds sleep;
        bool overlay_laid_out = false;
    };

    void watch(MemoryBackend& backend) {
        const std::lock_guard lock(m_mutex);
        m_backend = &backend;
    }

    void park(std::chrono::milliseconds sleep) {
        std::unique_lock lock(m_mutex);
        if (m_released) {
            return;
        }
        const std::optional<shell::memory::WindowRecord> overlay = m_backend->window("pointer");
        m_arrivals.push_back(
            {sleep, overlay && overlay->ignore_cursor_events && !overlay->focusable});
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }

    // Lets every parked thread go on, and the ones that come later too.
    void release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    // The arrivals, once `count` threads have arrived (or after ten seconds).
    [[nodiscard]] std::vector<Arrival> wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return m_arrivals.size() >= count; });
        return m_arrivals;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    MemoryBackend* m_backend = nullptr;
    std::vector<Arrival> m_arrivals;
    bool m_released = false;
};

// What the user sees right after the setup hook: taken on the main thread as the hook returns,
// before any background thread can change the tray.
struct AfterSetup {
    shell::Status status;
    std::optional<shell::memory::TrayRecord> tray;
};

class StartupTest : public ::testing::Test {
  protected:
    StartupTest() {
        m_env.clock = m_clock;
        // Starts and ends at once: the supervisor has a daemon to start and leaves nothing behind.
        m_env.daemon_path = "/bin/true";
        m_clock->on_sleep(
            [parking = m_parking](std::chrono::milliseconds sleep) { parking->park(sleep); });
    }

    // Starts an application with setup_host as its setup hook on the in-memory shell.
    std::unique_ptr<MemoryApp> start(std::function<void(shell::Context&)> adjust_context = {},
                                     std::function<void(MemoryBackend&)> prepare_backend = {}) {
        MemoryAppOptions options;
        options.adjust_context = std::move(adjust_context);
        options.prepare_backend = [this,
                                   prepare = std::move(prepare_backend)](MemoryBackend& backend) {
            backend.set_monitors({shell::Monitor{
                .name = "screen",
                .position = {0, 0},
                .size = {1920, 1080},
                .work_position = {0, 0},
                .work_size = {1920, 1040},
                .scale_factor = 1.0,
            }});
            m_parking->watch(backend);
            if (prepare) {
                prepare(backend);
            }
            m_backend = &backend;
        };
        options.setup = [this](const shell::App& app) {
            m_after_setup.status = setup_host(app, m_env);
            m_after_setup.tray = m_backend->tray("main");
            // The shell's fatal stop on a failed hook is the shell's own; here the test looks.
            return shell::Status{};
        };
        // As the exit handler does, the threads are stopped when the loop has ended; parked ones
        // end as soon as they are let go.
        options.on_run_event = [parking = m_parking](const shell::App& app,
                                                     const shell::RunEvent& event) {
            if (event.kind == shell::RunEventKind::exit) {
                if (HostThreads* threads = app.try_state<HostThreads>()) {
                    threads->request_stop();
                }
                parking->release();
            }
        };
        auto app = std::make_unique<MemoryApp>(std::move(options));
        if (m_after_setup.status) {
            ++m_starts;
        }
        return app;
    }

    // Waits until the three threads of every successful start so far have reached their first
    // sleep.
    [[nodiscard]] std::vector<ThreadParking::Arrival> threads_of_all_starts() {
        return m_parking->wait_for(3 * m_starts);
    }

    [[nodiscard]] bool autostart_enabled(const MemoryApp& app) const {
        shell::Result<bool> enabled = app.app().autostart().is_enabled();
        EXPECT_TRUE(enabled.has_value());
        return enabled.value_or(false);
    }

    TestHome m_home;
    ScopedEnv m_config_home{"XDG_CONFIG_HOME", (m_home.home() / ".config").string()};
    std::shared_ptr<ThreadParking> m_parking = std::make_shared<ThreadParking>();
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    HostEnv m_env;
    MemoryBackend* m_backend = nullptr;
    AfterSetup m_after_setup;
    std::size_t m_starts = 0;
};

TEST_F(StartupTest, TrayAsTheUserSeesItAfterStart) {
    const auto app = start();
    ASSERT_TRUE(m_after_setup.status.has_value()) << m_after_setup.status.error();
    ASSERT_TRUE(m_after_setup.tray.has_value());
    const shell::memory::TrayRecord& tray = *m_after_setup.tray;

    EXPECT_EQ(tray.icon, TRAY_ICON_NORMAL.to_image());
    EXPECT_EQ(tray.tooltip, "quillory");
    EXPECT_FALSE(tray.menu_on_left_click);

    struct Entry {
        bool separator;
        std::string id;
        std::string text;
        bool enabled;
    };
    const std::vector<Entry> expected{
        {false, "status", "Starting\u2026", false},
        {false, "stop", "Stop everything", false},
        {true, "", "", false},
        {false, "open", "Open quillory\u2026", true},
        {true, "", "", false},
        {false, "quit", "Quit quillory", true},
    };
    ASSERT_EQ(tray.menu.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tray.menu[i].separator, expected[i].separator);
        if (!expected[i].separator) {
            EXPECT_EQ(tray.menu[i].id, expected[i].id);
            EXPECT_EQ(tray.menu[i].text, expected[i].text);
            EXPECT_EQ(tray.menu[i].enabled, expected[i].enabled);
        }
    }

    const Ui& ui = app->app().state<Ui>();
    EXPECT_EQ(ui.status_item.id(), "status");
    EXPECT_EQ(ui.stop_item.id(), "stop");
    EXPECT_EQ(ui.status_item.handle(), tray.menu[0].handle);
    EXPECT_EQ(ui.stop_item.handle(), tray.menu[1].handle);
    (void)threads_of_all_starts();
}

TEST_F(StartupTest, PanelLosesItsShadowAndHidesOnFocusLoss) {
    const auto app = start();
    ASSERT_TRUE(m_after_setup.status.has_value());
    EXPECT_FALSE(app->backend().window("panel")->shadow);

    app->backend().fire_window_event("panel",
                                     shell::WindowEvent{shell::WindowEventKind::focus_lost});
    ASSERT_TRUE(app->backend().flush());
    Ui& ui = app->app().state<Ui>();
    const std::lock_guard lock(ui.panel_hidden_at_mutex);
    EXPECT_TRUE(ui.panel_hidden_at.has_value());
    (void)threads_of_all_starts();
}

TEST_F(StartupTest, ThreadsStartAfterTheOverlayLayout) {
    const auto app = start();
    ASSERT_TRUE(m_after_setup.status.has_value());
    const std::vector<ThreadParking::Arrival> arrivals = threads_of_all_starts();

    // The supervisor checks its daemon after 500 ms, the poller polls every second, the pointer
    // stream reconnects after 2 s: one of each.
    std::multiset<std::chrono::milliseconds> sleeps;
    for (const ThreadParking::Arrival& arrival : arrivals) {
        sleeps.insert(arrival.sleep);
        EXPECT_TRUE(arrival.overlay_laid_out) << arrival.sleep.count();
    }
    EXPECT_EQ(sleeps, (std::multiset<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
    const shell::memory::WindowRecord overlay = *app->backend().window("pointer");
    EXPECT_EQ(overlay.position, (shell::PhysicalPosition{0, 0}));
    EXPECT_EQ(overlay.size, (shell::PhysicalSize{1920, 1080}));
}

TEST_F(StartupTest, ConfigurationWithoutPanelStillStarts) {
    const auto app = start([](shell::Context& context) {
        std::erase_if(context.windows, [](const auto& window) { return window.label == "panel"; });
    });
    ASSERT_TRUE(m_after_setup.status.has_value()) << m_after_setup.status.error();
    EXPECT_FALSE(app->app().window("panel").has_value());
    EXPECT_TRUE(m_after_setup.tray.has_value());
    EXPECT_EQ(threads_of_all_starts().size(), 3U);
}

TEST_F(StartupTest, TrayThatCannotBeCreatedEndsSetupBeforeAnyThread) {
    const std::filesystem::path started = m_home.home() / "daemon-started";
    m_env.daemon_path = m_home.home() / "quillod";
    std::ofstream(m_env.daemon_path) << "#!/bin/sh\ntouch '" << started.string() << "'\n";
    std::filesystem::permissions(m_env.daemon_path, std::filesystem::perms::owner_all);

    const auto app =
        start({}, [](MemoryBackend& backend) { backend.fail("create_tray", "no tray host"); });
    ASSERT_FALSE(m_after_setup.status.has_value());
    EXPECT_EQ(m_after_setup.status.error(), "no tray host");
    ASSERT_TRUE(app->backend().flush());
    EXPECT_TRUE(m_clock->sleeps().empty());
    EXPECT_FALSE(std::filesystem::exists(started));
    EXPECT_FALSE(std::filesystem::exists(m_home.data() / "login-item"));
}

TEST_F(StartupTest, MenuFailuresEndSetupWithTheirError) {
    for (const char* operation : {"create_menu_item", "create_separator", "create_menu"}) {
        SCOPED_TRACE(operation);
        const auto app = start({}, [operation](MemoryBackend& backend) {
            backend.fail(operation, std::string(operation) + " refused");
        });
        ASSERT_FALSE(m_after_setup.status.has_value());
        EXPECT_EQ(m_after_setup.status.error(), std::string(operation) + " refused");
        EXPECT_FALSE(m_after_setup.tray.has_value());
    }
    EXPECT_TRUE(m_clock->sleeps().empty());
}

TEST_F(StartupTest, FirstStartSwitchesStartAtLoginOnAndLeavesAnEmptyMarker) {
    std::filesystem::remove_all(m_home.data());
    const auto app = start();
    const std::filesystem::path marker = m_home.data() / "login-item";
    EXPECT_TRUE(autostart_enabled(*app));
    ASSERT_TRUE(std::filesystem::is_regular_file(marker));
    EXPECT_EQ(std::filesystem::file_size(marker), 0U);
    (void)threads_of_all_starts();
}

TEST_F(StartupTest, LaterStartsSwitchNothingAlsoAfterTheUserSwitchedItOff) {
    {
        const auto first = start();
        ASSERT_TRUE(autostart_enabled(*first));
        ASSERT_TRUE(first->app().autostart().disable().has_value());
        (void)threads_of_all_starts();
    }
    const auto second = start();
    EXPECT_FALSE(autostart_enabled(*second));
    EXPECT_TRUE(std::filesystem::exists(m_home.data() / "login-item"));
    (void)threads_of_all_starts();
}

TEST_F(StartupTest, FolderNamedLikeTheMarkerCountsAsTheMarker) {
    std::filesystem::create_directory(m_home.data() / "login-item");
    const auto app = start();
    EXPECT_FALSE(autostart_enabled(*app));
    EXPECT_TRUE(std::filesystem::is_directory(m_home.data() / "login-item"));
    (void)threads_of_all_starts();
}

TEST_F(StartupTest, DataFolderThatCannotBeMadeLeavesNoMarkerSoTheNextStartTriesAgain) {
    // A file where the data folder belongs: no folder, so no marker, can be made there.
    std::filesystem::remove_all(m_home.data());
    std::ofstream(m_home.data()) << "in the way";
    {
        const auto first = start();
        EXPECT_TRUE(autostart_enabled(*first));
        ASSERT_TRUE(first->app().autostart().disable().has_value());
        (void)threads_of_all_starts();
    }
    const auto second = start();
    EXPECT_TRUE(autostart_enabled(*second));
    EXPECT_TRUE(std::filesystem::is_regular_file(m_home.data()));
    (void)threads_of_all_starts();
}

TEST_F(StartupTest, RelativeDataFolderResolvesAgainstTheCurrentFolder) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::create_directory(m_home.home() / "work");
    std::filesystem::current_path(m_home.home() / "work");
    {
        const ScopedEnv no_home("HOME", std::nullopt);
        const auto app = start();
        EXPECT_TRUE(autostart_enabled(*app));
        (void)threads_of_all_starts();
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(m_home.home() / "work" / ".quillory" / "login-item"));
}

// host_main never returns: each of these runs it in a child process. The child is forked from
// the test once the fixture has made the temporary home, so the program writes into that home
// and the test removes it; a child started afresh would make a home of its own that nothing
// removes, since host_main ends the process without unwinding. Nothing else runs in the test at
// the fork.
class HostMainDeathTest : public ::testing::Test {
  protected:
    HostMainDeathTest() { GTEST_FLAG_SET(death_test_style, "fast"); }

    // The program started here writes its files as an installed one would; not into the
    // user's own home and autostart folder.
    TestHome m_home;
    ScopedEnv m_config_home{"XDG_CONFIG_HOME", (m_home.home() / ".config").string()};

    // The configuration thread hands the program's own configuration to the main thread.
    [[noreturn]] static void run_host(std::function<void(MemoryBackend&)> prepare) {
        auto backend = std::make_unique<MemoryBackend>();
        prepare(*backend);
        HostEnv env;
        env.daemon_path = "/bin/true";
        host_main(std::move(backend), env, [] { return memory_app_context(); });
    }
};

// Another process that holds a file's lock until it goes out of scope.
class LockHolder {
  public:
    explicit LockHolder(const std::filesystem::path& path) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_hold, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            (void)::write(ready[1], &locked, 1);
            ::close(m_hold[1]);
            char ignored = 0;
            (void)::read(m_hold[0], &ignored, 1);  // until the test lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_hold[0]);
        char locked = 0;
        if (::read(ready[0], &locked, 1) != 1 || locked != 1) {
            ADD_FAILURE() << "the holder did not get the lock";
        }
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(m_hold[1]);
        ::waitpid(m_pid, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    pid_t m_pid = -1;
    int m_hold[2] = {-1, -1};
};

TEST_F(HostMainDeathTest, SecondStartSaysSoAndEndsWithZeroBeforeAnythingStarts) {
    std::filesystem::create_directories(m_home.data());
    const LockHolder first_instance(m_home.data() / "quillory.lock");
    EXPECT_EXIT(run_host([](MemoryBackend& backend) {
                    // Reached only if the second start went on.
                    backend.fail("init", "the second start went on");
                }),
                ::testing::ExitedWithCode(0), "^quillory is already running\n$");
}

TEST_F(HostMainDeathTest, ApplicationThatCannotBeBuiltEndsWithTheReason) {
    EXPECT_EXIT(run_host([](MemoryBackend& backend) { backend.fail("init", "no display"); }),
                ::testing::ExitedWithCode(1), "^quillory couldn't start: no display\n$");
}

TEST_F(HostMainDeathTest, TrayThatCannotBeCreatedEndsStartUp) {
    EXPECT_EXIT(
        run_host([](MemoryBackend& backend) { backend.fail("create_tray", "no tray host"); }),
        ::testing::ExitedWithCode(1), "^quillory: the setup failed: no tray host\n$");
}

TEST_F(HostMainDeathTest, QuitFromTheTrayMenuEndsTheProcessWithCodeZero) {
    // The click comes from a thread of the death test's child, which ends with that process.
    EXPECT_EXIT(run_host([](MemoryBackend& backend) {
                    std::thread([&backend] {
                        if (backend.wait_until_ready()) {
                            backend.click_menu_item("quit");
                        }
                    }).detach();
                }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
