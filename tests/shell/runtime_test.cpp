/*
 * Tests of the shell runtime on the in-memory backend, with the event loop on a thread of its own
 * through RunningApp. They cover startup order, build failures, process-ending failures checked as
 * death tests, the state store, the main-thread rule, exit and restart, a lost display, handler
 * dispatch and event delivery to pages. Under the main-thread rule, changes from another thread
 * are posted and return at once, while queries wait for the main thread's answer. MainThreadBlock
 * parks the main thread so a test can check what has not happened yet. Tests whose flow ends the
 * process call abandon(), because the loop thread parks for good and cannot be joined.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <string>
#include <thread>

#include "running_app.h"

namespace {

using shell::App;
using shell::Json;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::RunEventKind;
using shell::Status;
using shell::memory::MemoryBackend;
using shell_test::RunningApp;
using namespace std::chrono_literals;

// Generous: reaching it means the call blocked, which is the fault under test.
constexpr auto hang_limit = 10s;

// Holds the main thread inside one task until released, so a test knows what it has not done.
// The task shares the latches, since it may still be inside `wait` when the block is gone.
class MainThreadBlock {
  public:
    // Posts a task that signals `entered` and then waits on `release`. Waiting for `entered`
    // before returning means the main thread is already inside that task, so nothing posted later
    // can run until release().
    explicit MainThreadBlock(MemoryBackend& backend) {
        // The lambda holds its own copy of the shared pointer, so the latches outlive this object
        // while the task is still inside `wait`.
        backend.post([latches = m_latches] {
            latches->entered.count_down();
            latches->release.wait();
        });
        // Without this wait, a post made right after construction could run before the blocking
        // task and escape the block.
        m_latches->entered.wait();
    }
    MainThreadBlock(const MainThreadBlock&) = delete;
    MainThreadBlock& operator=(const MainThreadBlock&) = delete;
    // A failed ASSERT returns from the test early; releasing here keeps the main thread from being
    // held for good after that.
    ~MainThreadBlock() { release(); }
    // The flag makes a second call do nothing: counting a std::latch down past zero is undefined
    // behaviour, and the destructor calls this again after an explicit release.
    void release() {
        if (!m_released) {
            m_released = true;
            m_latches->release.count_down();
        }
    }

  private:
    // Each latch counts one: `entered` is counted down by the posted task and `release` by this
    // object.
    struct Latches {
        std::latch entered{1};
        std::latch release{1};
    };
    std::shared_ptr<Latches> m_latches = std::make_shared<Latches>();
    bool m_released = false;
};

// By the time the constructor returns, setup has run on the main thread with every window whose
// `create` is left set already made, and ready is the only run event logged.
TEST(Startup, CreatesConfiguredWindowsThenRunsSetupThenReportsReady) {
    std::vector<std::string> seen_in_setup;
    bool setup_on_main = false;
    shell::Context context = shell_test::test_context();
    context.windows.push_back(shell_test::window_config("later", "index.html", 10, 10));
    // "later" is configured but marked not to be created, so neither the backend nor the App
    // should know a window of that label.
    context.windows.back().create = false;
    RunningApp running(context, [&](shell::Builder& builder) {
        builder.setup([&](const App& app) -> Status {
            // Written on the main thread and read here after the constructor's wait_until_ready,
            // which the test expects to come after setup.
            setup_on_main = app.runtime()->backend().is_main_thread();
            // An empty string marks a window that setup could not find, so one vector comparison
            // shows which windows existed at that moment.
            seen_in_setup = {app.window("panel") ? "panel" : "",
                             app.window("pointer") ? "pointer" : ""};
            return {};
        });
    });
    EXPECT_EQ(running.backend().window_labels(), (std::vector<std::string>{"panel", "pointer"}));
    EXPECT_EQ(seen_in_setup, (std::vector<std::string>{"panel", "pointer"}));
    EXPECT_TRUE(setup_on_main);
    EXPECT_FALSE(running.app().window("later").has_value());
    const auto panel = running.backend().window("panel");
    ASSERT_TRUE(panel.has_value());
    // window_config sets `visible` to false for every configured window.
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(panel->size, (PhysicalSize{380, 540}));
    const auto events = running.run_events();
    // No exit has been asked for yet, so no exit events can have been logged.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RunEventKind::ready);
}

// A failure injected for the backend's "init" operation surfaces as the error of build itself,
// with no loop started.
TEST(Build, BackendInitFailureIsTheBuildError) {
    auto backend = std::make_unique<MemoryBackend>();
    backend->fail("init", "no display");
    // Built directly rather than through RunningApp, since nothing here runs the loop.
    auto built = shell::Builder(std::move(backend)).build(shell_test::test_context());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "no display");
}

class FatalStops : public ::testing::Test {
  protected:
    // The threadsafe style re-runs the test binary for the death-test child instead of only
    // forking, which matters once a process has threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Builds and runs on the calling thread, which becomes the main thread.
    static void run_app(std::unique_ptr<MemoryBackend> backend, shell::SetupHook setup) {
        // Runs inside the death-test child, where the process is expected to end with code 1 and
        // the message before run returns.
        shell::Builder builder(std::move(backend));
        builder.setup(std::move(setup));
        auto built = builder.build(shell_test::test_context());
        // If build fails, the child simply returns, and EXPECT_EXIT then fails because the child
        // did not exit.
        if (built) {
            (void)built->run([](const App&, const shell::RunEvent&) {});
        }
    }
};

// The anchors make stderr hold exactly this one line and nothing else.
TEST_F(FatalStops, SetupFailureEndsTheProcessWithTheSetupMessage) {
    EXPECT_EXIT(run_app(std::make_unique<MemoryBackend>(),
                        [](const App&) -> Status { return std::unexpected("tray went away"); }),
                ::testing::ExitedWithCode(1), "^quillory: the setup failed: tray went away\n$");
}

// A window-creation failure is reported with the same "the setup failed" prefix. The setup hook's
// "setup ran" line would break the anchored pattern, so the pattern also proves that setup never
// ran.
TEST_F(FatalStops, WindowCreationFailureEndsTheProcessBeforeSetup) {
    auto backend = std::make_unique<MemoryBackend>();
    backend->fail("create_window", "no visual");
    EXPECT_EXIT(run_app(std::move(backend),
                        [](const App&) -> Status {
                            std::fputs("setup ran\n", stderr);
                            return {};
                        }),
                ::testing::ExitedWithCode(1), "^quillory: the setup failed: no visual\n$");
}

// Missing is never managed. Present carries a value so that two records of the same type can be
// told apart.
struct Missing {};
struct Present {
    int value = 0;
};

TEST_F(FatalStops, LookingUpAMissingRecordNamesItsType) {
    auto built =
        shell::Builder(std::make_unique<MemoryBackend>()).build(shell_test::test_context());
    ASSERT_TRUE(built.has_value());
    const App app = built->handle();
    // try_state reports an absent record as null, whereas state ends the process.
    EXPECT_EQ(app.try_state<Missing>(), nullptr);
    // The message names the type as the compiler prints it, here inside the anonymous namespace.
    // The parentheses are escaped for the regex.
    EXPECT_EXIT((void)app.state<Missing>(), ::testing::ExitedWithCode(1),
                "^quillory: the state store holds no record of type `\\(anonymous "
                "namespace\\)::Missing`\n$");
}

TEST(StateStore, KeepsTheFirstRecordOfEachType) {
    shell::Builder builder(std::make_unique<MemoryBackend>());
    // Two records of one type: the test expects the first, value 1, to be kept and the second
    // dropped.
    builder.manage(std::make_shared<Present>(Present{1}));
    builder.manage(std::make_shared<Present>(Present{2}));
    auto built = builder.build(shell_test::test_context());
    ASSERT_TRUE(built.has_value());
    const App app = built->handle();
    EXPECT_EQ(app.state<Present>().value, 1);
    // Once the store is built, manage returns false for a type it already holds and leaves the
    // record alone. It returns true when the type is new.
    EXPECT_FALSE(app.manage(std::make_shared<Present>(Present{3})));
    EXPECT_EQ(app.state<Present>().value, 1);
    EXPECT_TRUE(app.manage(std::make_shared<Missing>()));
    EXPECT_NE(app.try_state<Missing>(), nullptr);
}

// --- the main-thread rule ---

TEST(MainThreadRule, QueryFromAnotherThreadWaitsForTheMainThreadAndSeesItsChanges) {
    // The test expects queries to run after changes posted earlier: the shown window must read as
    // visible.
    RunningApp running;
    const shell::Window panel = running.window("panel");
    MainThreadBlock block(running.backend());
    // While the main thread is held, show only queues its work and already reports success.
    ASSERT_TRUE(panel.show().has_value());  // posted; the main thread has not run it yet
    auto visible = std::async(std::launch::async, [&] { return panel.is_visible(); });
    // The main thread is held, so the query cannot have an answer yet.
    EXPECT_EQ(visible.wait_for(0s), std::future_status::timeout);
    block.release();
    // Reaching hang_limit would mean the query never got its answer after the release.
    ASSERT_EQ(visible.wait_for(hang_limit), std::future_status::ready);
    const auto answer = visible.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
}

TEST(MainThreadRule, PostedChangeDoesNotBlockTheCaller) {
    RunningApp running;
    const shell::Window panel = running.window("panel");
    MainThreadBlock block(running.backend());
    auto moved = std::async(std::launch::async, [&] {
        // Both a window change and an emit are made off the main thread while it is held. If
        // either call waited for the main thread, the future would time out.
        return std::make_pair(panel.set_position({10, 20}), running.app().emit("status", 1));
    });
    ASSERT_EQ(moved.wait_for(hang_limit), std::future_status::ready) << "the change waited";
    const auto [position, emitted] = moved.get();
    EXPECT_TRUE(position.has_value());
    EXPECT_TRUE(emitted.has_value());
    // The record still shows the starting position, since the posted move has not run.
    EXPECT_EQ(running.backend().window("panel")->position, (PhysicalPosition{0, 0}));
    block.release();
    // flush is asserted to succeed before the record is read again, so the move is expected to
    // have been made by then.
    ASSERT_TRUE(running.backend().flush());
    EXPECT_EQ(running.backend().window("panel")->position, (PhysicalPosition{10, 20}));
}

TEST(MainThreadRule, OnTheMainThreadEverythingTakesEffectAtOnce) {
    RunningApp running;
    // The injected failure shows how one call behaves differently on and off the main thread.
    running.backend().fail("set_window_shadow", "no compositor");
    auto result = std::make_shared<std::promise<std::vector<std::string>>>();
    // On the main thread a change is made at once: the following query reads 5,6, and the injected
    // shadow failure comes back as the call's error.
    running.backend().post([&running, result] {
        const shell::Window panel = running.window("panel");
        std::vector<std::string> seen;
        (void)panel.set_position({5, 6});
        const auto position = panel.outer_position();
        // Each step records either its value or its error text, so one vector compares both
        // outcomes.
        seen.push_back(position ? std::to_string(position->x) + "," + std::to_string(position->y)
                                : position.error());
        const Status shadow = panel.set_shadow(false);
        seen.push_back(shadow ? "shadow ok" : shadow.error());
        result->set_value(seen);
    });
    // The test thread blocks on the future until the posted task has filled it.
    EXPECT_EQ(result->get_future().get(), (std::vector<std::string>{"5,6", "no compositor"}));
    // Off the main thread the same change is only posted, so it reports success.
    EXPECT_TRUE(running.window("panel").set_shadow(false).has_value());
}

TEST(MainThreadRule, TrayAndMenuUpdatesWaitUntilMade) {
    RunningApp running;
    const App& app = running.app();
    // The menu item is built with id "status", text "Starting…" and false, which the later
    // set_enabled(true) changes.
    auto item = app.create_menu_item({"status", "Starting…", false});
    auto separator = app.create_separator();
    ASSERT_TRUE(item && separator);
    auto menu = app.create_menu({*item, *separator});
    ASSERT_TRUE(menu.has_value());
    // Four bytes of 255 make the pixel data of the 1 by 1 icon given to the tray.
    const std::vector<std::uint8_t> pixels(4, 255);
    auto tray = app.create_tray({"main", {1, 1, pixels}, "quillory", *menu, false, {}, {}});
    ASSERT_TRUE(tray.has_value()) << tray.error();

    // Unlike window changes, tray and menu updates return only once the main thread has made them,
    // so the backend record can be read without a flush.
    ASSERT_TRUE(tray->set_tooltip("quillory · idle").has_value());
    ASSERT_TRUE(item->set_text("Idle").has_value());
    ASSERT_TRUE(item->set_enabled(true).has_value());
    // No flush: each update returned only after the main thread made it.
    const auto record = running.backend().tray("main");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->tooltip, "quillory · idle");
    ASSERT_EQ(record->menu.size(), 2u);
    EXPECT_EQ(record->menu[0].text, "Idle");
    EXPECT_TRUE(record->menu[0].enabled);
    EXPECT_TRUE(record->menu[1].separator);
    EXPECT_EQ(record->icon.rgba, pixels);

    // rect() is a query: it reads whatever the backend reports now, including no rect at all.
    running.backend().set_tray_rect(shell::Rect{100, 200, 24, 24});
    EXPECT_EQ(tray->rect().value(), (shell::Rect{100, 200, 24, 24}));
    running.backend().set_tray_rect(std::nullopt);
    EXPECT_EQ(tray->rect().value(), std::nullopt);

    // "init" is left out because build, which performs it, runs on the test thread before the loop
    // starts. Every other recorded operation must have happened on the main thread.
    for (const auto& operation : running.backend().operations()) {
        if (operation.name != "init") {
            SCOPED_TRACE(operation.name);
            EXPECT_TRUE(operation.on_main_thread);
        }
    }
}

TEST(MainThreadRule, FailuresComeBackAsValues) {
    RunningApp running;
    // A failed tray creation comes back as an error value, and no tray is registered under its id.
    running.backend().fail("create_tray", "no tray host");
    auto tray = running.app().create_tray({"main", {}, "", std::nullopt, false, {}, {}});
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error(), "no tray host");
    EXPECT_FALSE(running.app().tray_by_id("main").has_value());
    running.backend().fail("window_outer_size", "gone");
    // Query failures come back the same way, carrying the backend's message.
    EXPECT_EQ(running.window("panel").outer_size().error(), "gone");
}

TEST(MainThreadRule, AfterTheLoopEndedCallsGiveErrorsInsteadOfWaiting) {
    RunningApp running;
    // A copy of the handle, which stays usable after the loop thread has ended.
    const App app = running.app();
    app.exit(0);
    EXPECT_EQ(running.join(), 0);
    // Once the loop has ended, a query returns this error instead of waiting for a main thread
    // that will not answer, and a change reports failure.
    const auto visible = app.window("panel")->is_visible();
    ASSERT_FALSE(visible.has_value());
    EXPECT_EQ(visible.error(), "the event loop is not running");
    EXPECT_FALSE(app.window("panel")->show().has_value());
}

// --- exit and restart ---

// The run events of an end: ready, then the exit request and the final exit, both with `code`.
void expect_exit_events(const RunningApp& running, int code) {
    // There must be exactly three events. Any extra event, such as a second exit request, makes
    // the count fail.
    const auto events = running.run_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, RunEventKind::ready);
    EXPECT_EQ(events[1].kind, RunEventKind::exit_requested);
    EXPECT_EQ(events[1].exit_code, code);
    EXPECT_EQ(events[2].kind, RunEventKind::exit);
    EXPECT_EQ(events[2].exit_code, code);
}

TEST(Exit, RequestThenFinalEventAndTheCode) {
    RunningApp running;
    running.app().exit(3);
    // The second request is ignored, and both exit events carry the first request's code.
    running.app().exit(5);  // the first request stands
    EXPECT_EQ(running.join(), 3);
    expect_exit_events(running, 3);
    // An ordinary exit asks the backend loop to quit and requests no restart.
    EXPECT_TRUE(running.backend().loop_quit());
    EXPECT_FALSE(running.backend().restart_requested());
}

TEST(Restart, FromAnotherThreadExitsFirstThenStartsTheNewInstanceAndNeverReturns) {
    RunningApp running;
    std::atomic<bool> returned = false;
    // The detached thread keeps a reference to `returned`, so the test can check that restart
    // never came back.
    std::thread caller([app = running.app(), &returned] {
        app.restart();
        returned = true;  // never reached
    });
    // restart() never returns to its caller, so the thread cannot be joined.
    caller.detach();
    // The loop ends as on any exit, and only then is the new instance started.
    EXPECT_EQ(running.join(), 0);
    // The loop ended with code 0 and the full exit events, and only after that was the new
    // instance requested.
    EXPECT_TRUE(running.backend().restart_requested());
    expect_exit_events(running, 0);
    EXPECT_FALSE(returned);
}

// What follows the end joins the task workers: a worker that waited for good would hold the
// old process beside the new one.
TEST(Restart, FromATaskWorkerEndsTheProcessOnceTheNewInstanceHasStarted) {
    RunningApp running;
    running.app().spawn_task([app = running.app()] { app.restart(); });
    // Reaching hang_limit would mean the process did not end after the restart from the worker.
    ASSERT_TRUE(running.backend().wait_until_ended(hang_limit)) << "the old process goes on";
    running.abandon();  // the main thread waits for the worker, which ended the process
    EXPECT_EQ(running.backend().ended_with(), 0);
    // Counting "start_new_instance" operations checks that the new instance was started exactly
    // once.
    std::size_t started = 0;
    for (const auto& operation : running.backend().operations()) {
        started += operation.name == "start_new_instance" ? 1 : 0;
    }
    EXPECT_EQ(started, 1u);
    expect_exit_events(running, 0);
}

TEST(Restart, ThatCannotStartTheNewInstanceEndsWith1) {
    RunningApp running;
    // When the new instance cannot be started, the loop still ends, but with code 1 and one line
    // on stderr.
    running.backend().fail("start_new_instance", "no such file");
    ::testing::internal::CaptureStderr();
    // restart() never returns to its caller, so the thread cannot be joined.
    std::thread([app = running.app()] { app.restart(); }).detach();
    EXPECT_EQ(running.join(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quillory: cannot restart: no such file\n");
}

// Both branches expect the earlier exit to decide the outcome: code 3, and no new instance
// requested.
TEST(Restart, AskedForAfterAnExitLeavesTheExitToEndTheProgram) {
    for (const bool on_main_thread : {false, true}) {
        SCOPED_TRACE(on_main_thread ? "on the main thread" : "from another thread");
        RunningApp running;
        const auto exit_then_restart = [app = running.app()] {
            app.exit(3);
            app.restart();
        };
        if (on_main_thread) {
            // Inside the loop the process ends at once, with the exit's code.
            running.backend().post(exit_then_restart);
            // On the main thread the exit flow runs inline inside the posted task, so the backend
            // records the end of the process rather than run returning.
            ASSERT_TRUE(running.backend().wait_until_ended());
            running.abandon();  // the main thread is parked in the end of the process
            EXPECT_EQ(running.backend().ended_with(), 3);
        } else {
            std::thread(exit_then_restart).detach();  // restart() never returns to its caller
            EXPECT_EQ(running.join(), 3);
        }
        EXPECT_FALSE(running.backend().restart_requested());
        expect_exit_events(running, 3);
    }
}

TEST(Restart, OnTheMainThreadRunsTheExitFlowInlineAndEndsTheProcess) {
    RunningApp running;
    // Posted so that restart runs on the main thread. It then runs the exit events itself and ends
    // the process with 0 after requesting the new instance.
    running.backend().post([app = running.app()] { app.restart(); });
    ASSERT_TRUE(running.backend().wait_until_ended());
    running.abandon();  // the main thread is parked in the end of the process
    EXPECT_TRUE(running.backend().restart_requested());
    EXPECT_EQ(running.backend().ended_with(), 0);
    expect_exit_events(running, 0);
}

// A thread of the host that waits for the main thread when a restart on the main thread ends
// the program: the exit handler joins it, as the host's exit flow joins its threads.
TEST(Restart, OnTheMainThreadEndsTheWaitsForItBeforeTheExitHandlersJoin) {
    // The waiter thread fills the promise with its monitors query. The exit handler below joins
    // the waiter only once that answer exists.
    std::promise<shell::Result<std::vector<shell::Monitor>>> answer;
    std::future<shell::Result<std::vector<shell::Monitor>>> answered = answer.get_future();
    std::thread waiter;
    bool joined = false;  // main thread only, until it has ended the process
    // on_event runs on the main thread after each event is logged. Only the final exit event is
    // acted on, as a host's exit flow would join its threads.
    RunningApp running(shell_test::test_context(), {},
                       [&](const App&, const shell::RunEvent& event) {
                           if (event.kind != RunEventKind::exit) {
                               return;
                           }
                           // Waits at most hang_limit, so a waiter that is never answered shows up
                           // as `joined` staying false rather than as a hung test.
                           if (answered.wait_for(hang_limit) == std::future_status::ready) {
                               waiter.join();
                               joined = true;
                           } else {
                               // Detaching keeps the std::thread destructor from terminating the
                               // process when the waiter never finishes.
                               waiter.detach();  // it waits for good: the fault under test
                           }
                       });
    {
        // With the main thread held, the restart and the monitors query both queue behind the
        // block. wait_until_queued(2) confirms both are waiting before the block is released at
        // the end of the scope.
        MainThreadBlock block(running.backend());
        running.backend().post([app = running.app()] { app.restart(); });
        // Started after the restart was posted, so its query is queued behind it.
        waiter = std::thread([app = running.app(), &answer] { answer.set_value(app.monitors()); });
        // Its query waits behind the restart.
        ASSERT_TRUE(running.backend().wait_until_queued(2));
    }
    // Twice the limit, because the exit handler itself may spend up to hang_limit waiting for the
    // answer.
    ASSERT_TRUE(running.backend().wait_until_ended(2 * hang_limit));
    running.abandon();  // the main thread is parked in the end of the process
    EXPECT_TRUE(joined) << "the waiting thread still waits for the main thread";
    ASSERT_EQ(answered.wait_for(0s), std::future_status::ready);
    const auto monitors = answered.get();
    // The restart's exit flow must end the pending query with this error rather than leave the
    // waiter blocked.
    ASSERT_FALSE(monitors.has_value());
    EXPECT_EQ(monitors.error(), "the event loop is not running");
    // The restart goes on.
    EXPECT_TRUE(running.backend().restart_requested());
    EXPECT_EQ(running.backend().ended_with(), 0);
}

// --- the display lost ---

struct DisplayLossCase {
    // Labels the loop iteration through SCOPED_TRACE.
    const char* name;
    bool from_main_thread;
};

// In both cases the process is expected to end with code 1, with no loop quit requested, after all
// three exit events.
TEST(DisplayLost, RunsTheExitEventsWithoutTheLoopAndEndsWith1) {
    for (const DisplayLossCase& c : {DisplayLossCase{"met by the main thread", true},
                                     DisplayLossCase{"met by another thread", false}}) {
        SCOPED_TRACE(c.name);
        RunningApp running;
        // The lambdas capture the runtime by value, so it stays alive in a detached thread even
        // after `running` is gone.
        const std::shared_ptr<shell::Runtime>& runtime = running.app().runtime();
        if (c.from_main_thread) {
            running.backend().post([runtime] { runtime->display_lost(); });
        } else {
            // Detached because the call does not come back to this thread.
            std::thread([runtime] { runtime->display_lost(); }).detach();
        }
        ASSERT_TRUE(running.backend().wait_until_ended());
        running.abandon();  // the main thread is parked in the end of the process
        EXPECT_EQ(running.backend().ended_with(), 1);
        EXPECT_FALSE(running.backend().loop_quit()) << "the loop was asked to end";
        expect_exit_events(running, 1);
        // Nothing waits for the main thread any more.
        EXPECT_FALSE(running.app().monitors().has_value());
    }
}

// --- handlers ---

TEST(Handlers, WindowTrayAndMenuEventsReachTheirHandlersOnTheMainThread) {
    RunningApp running;
    const App& app = running.app();
    std::vector<std::string> seen;
    // Checked inside each handler to show that it runs on the main thread.
    auto main_thread = [&] { return app.runtime()->backend().is_main_thread(); };
    running.window("panel").on_window_event([&](const shell::WindowEvent& e) {
        seen.push_back(
            std::string(e.kind == shell::WindowEventKind::focus_lost ? "blur" : "other") +
            (main_thread() ? "@main" : "@other"));
    });
    auto quit = app.create_menu_item({"quit", "Quit quillory", true});
    auto menu = app.create_menu({*quit});
    auto tray = app.create_tray(
        {"main",
         {},
         "quillory",
         *menu,
         false,
         [&](const App&, std::string_view id) { seen.push_back("menu " + std::string(id)); },
         [&](const App&, const shell::TrayEvent& e) {
             // The menu handler records the clicked id, and the tray handler records which mouse
             // button was used.
             seen.push_back(e.button == shell::MouseButton::left ? "left" : "right");
         }});
    ASSERT_TRUE(tray.has_value());

    running.backend().fire_window_event("panel", {shell::WindowEventKind::focus_gained});
    // The flush lets focus tracking in the runtime be checked between the two window events.
    ASSERT_TRUE(running.backend().flush());
    EXPECT_TRUE(app.runtime()->is_focused("panel"));
    running.backend().fire_window_event("panel", {shell::WindowEventKind::focus_lost});
    running.backend().fire_tray_event(
        "main",
        {shell::TrayEventKind::click, shell::MouseButton::left, shell::ButtonState::released, {}});
    running.backend().click_menu_item("quit");
    // An id that belongs to no menu calls no handler, so "menu quit" is the only menu entry in
    // `seen`.
    running.backend().click_menu_item("not-in-any-menu");
    ASSERT_TRUE(running.backend().flush());
    EXPECT_FALSE(app.runtime()->is_focused("panel"));
    // Each entry matches the order in which the events were fired.
    EXPECT_EQ(seen, (std::vector<std::string>{"other@main", "blur@main", "left", "menu quit"}));
}

// --- events to pages ---

TEST(Emit, ReachesSubscribedWindowsOnlyWhileSubscribed) {
    RunningApp running;
    MemoryBackend& backend = running.backend();
    const App& app = running.app();
    // An emit that no window listens for still succeeds.
    ASSERT_TRUE(app.emit("status", 0).has_value());  // nobody listens yet
    // The subscription returns an id, which the later unlisten call needs.
    auto panel_status = backend.subscribe("panel", "status");
    ASSERT_TRUE(panel_status.has_value()) << panel_status.error();
    ASSERT_TRUE(backend.subscribe("pointer", "pointer").has_value());

    ASSERT_TRUE(app.emit("status", Json{{"state", "idle"}}).has_value());
    // Addressing a window that has no subscription for the event succeeds but delivers nothing.
    ASSERT_TRUE(app.emit_to("pointer", "status", 2).has_value());  // pointer does not listen
    ASSERT_TRUE(app.emit_to("pointer", "pointer", 3).has_value());
    ASSERT_TRUE(app.emit("pointer", 4).has_value());
    // Only an unknown window label makes emit_to fail.
    EXPECT_FALSE(app.emit_to("nowhere", "status", 5).has_value());
    ASSERT_TRUE(backend.flush());
    using shell::memory::DeliveryRecord;
    // A broadcast reaches each window subscribed to the event, and emit_to reaches only the named
    // one. Each delivery records the window, the event and the payload.
    EXPECT_EQ(backend.deliveries(), (std::vector<DeliveryRecord>{
                                        {"panel", "status", Json{{"state", "idle"}}},
                                        {"pointer", "pointer", 3},
                                        {"pointer", "pointer", 4},
                                    }));

    // The page unsubscribes through the same call path a page script would use, naming the event
    // and the id returned by subscribe.
    const Json unlisten = {{"cmd", "event.unlisten"},
                           {"args", {{"event", "status"}, {"id", *panel_status}}}};
    ASSERT_TRUE(backend.page_call("panel", "quillory://app/index.html", unlisten.dump()).get());
    // Reloading drops the pointer page's subscription just as unlisten dropped the panel's.
    backend.reload_page("pointer");
    ASSERT_TRUE(app.emit("status", 6).has_value());
    ASSERT_TRUE(app.emit("pointer", 7).has_value());
    ASSERT_TRUE(backend.flush());
    // The count is still three: neither 6 nor 7 reached anyone.
    EXPECT_EQ(backend.deliveries().size(), 3u);
}

// A view that is being made has no page to take events yet: what is emitted to it meanwhile
// reaches its page in order once it subscribes, once, and then events go as ever.
TEST(Emit, EventsForAPageOnItsWayReachItOnceInOrderWhenItSubscribes) {
    RunningApp running;
    MemoryBackend& backend = running.backend();
    const App& app = running.app();
    using shell::memory::DeliveryRecord;
    // Two rounds show that holding events for a page being made works again for each new page.
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        // Deliveries from earlier rounds are counted so that only this round's are compared.
        const std::size_t before = backend.deliveries().size();
        backend.replace_page("pointer");
        ASSERT_TRUE(app.emit_to("pointer", "pointer", Json{{"type", "show"}}).has_value());
        ASSERT_TRUE(app.emit_to("pointer", "pointer", Json{{"type", "move"}}).has_value());
        ASSERT_TRUE(app.emit_to("pointer", "status", 1).has_value());  // never subscribed
        // A broadcast made while the page is on its way is not among the deliveries expected
        // later, and neither is the "status" event the page never subscribes to.
        ASSERT_TRUE(app.emit("pointer", Json{{"type", "to whoever listens"}}).has_value());
        ASSERT_TRUE(app.emit_to("pointer", "pointer", Json{{"type", "click"}}).has_value());
        ASSERT_TRUE(backend.flush());
        // Nothing is delivered until the page subscribes, even after a flush.
        EXPECT_EQ(backend.deliveries().size(), before) << "delivered before the page subscribed";

        ASSERT_TRUE(backend.subscribe("pointer", "pointer").has_value());
        ASSERT_TRUE(app.emit_to("pointer", "pointer", Json{{"type", "hide"}}).has_value());
        ASSERT_TRUE(backend.flush());
        const std::vector<DeliveryRecord> all = backend.deliveries();
        // The held events arrive in the order emitted and exactly once, followed by the event sent
        // after subscribing.
        EXPECT_EQ(std::vector<DeliveryRecord>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                              all.end()),
                  (std::vector<DeliveryRecord>{
                      {"pointer", "pointer", Json{{"type", "show"}}},
                      {"pointer", "pointer", Json{{"type", "move"}}},
                      {"pointer", "pointer", Json{{"type", "click"}}},
                      {"pointer", "pointer", Json{{"type", "hide"}}},
                  }));
    }
    // What comes while the backend keeps nothing (a hidden overlay without a view) is for
    // nobody, and does not reach the next page out of its time.
    backend.replace_page("pointer");
    // While the backend keeps no events for the window, the "hide" event is dropped, and the test
    // expects it not to reach the page that subscribes afterwards.
    backend.set_keeps_events("pointer", false);
    const std::size_t before_hidden = backend.deliveries().size();
    ASSERT_TRUE(app.emit_to("pointer", "pointer", Json{{"type", "hide"}}).has_value());
    ASSERT_TRUE(backend.flush());
    backend.set_keeps_events("pointer", true);
    ASSERT_TRUE(app.emit_to("pointer", "pointer", Json{{"type", "show"}}).has_value());
    ASSERT_TRUE(backend.subscribe("pointer", "pointer").has_value());
    ASSERT_TRUE(backend.flush());
    const std::vector<DeliveryRecord> all = backend.deliveries();
    EXPECT_EQ(std::vector<DeliveryRecord>(all.begin() + static_cast<std::ptrdiff_t>(before_hidden),
                                          all.end()),
              (std::vector<DeliveryRecord>{{"pointer", "pointer", Json{{"type", "show"}}}}));

    // The old page's subscription went with it: nothing reaches the window twice.
    backend.replace_page("pointer");
    ASSERT_TRUE(backend.subscribe("pointer", "pointer").has_value());
    // Counted after subscribing, so any held delivery does not affect the check below.
    const std::size_t subscribed = backend.deliveries().size();
    ASSERT_TRUE(app.emit_to("pointer", "pointer", 5).has_value());
    ASSERT_TRUE(backend.flush());
    // Exactly one more delivery means the replaced page's subscription is gone.
    EXPECT_EQ(backend.deliveries().size(), subscribed + 1);
}

}  // namespace
