#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <shell/app.h>
#include "memory/memory_backend.h"

struct Quillod;

// What a test application is built with. Unset hooks are not installed.
struct MemoryAppOptions {
    // The program's own configuration without its pages; a test may change it first.
    std::function<void(shell::Context&)> adjust_context;
    // Runs before the application is built, e.g. to make a backend operation fail.
    std::function<void(shell::memory::MemoryBackend&)> prepare_backend;
    shell::SetupHook setup;
    shell::RunEventHandler on_run_event;
    shell::CommandDispatcher dispatcher;
    bool register_quillod = true;  // a fresh `Quillod`, as host_main registers it
    // The `Quillod` to register instead of a fresh one, for a test whose own threads use it
    // after the loop has ended and the application has let go of its records.
    std::shared_ptr<Quillod> quillod;
};

// An application on the in-memory backend, with the window-positioning and start-at-login
// services registered as host_main registers them. Its event loop runs on a thread of its own;
// the constructor returns once the windows exist and the setup hook has run. The destructor
// asks the loop to exit, unless the test did, and waits for it; after a restart request the
// loop thread is parked for good and is left behind.
class MemoryApp {
  public:
    explicit MemoryApp(MemoryAppOptions options = {});
    ~MemoryApp();
    MemoryApp(const MemoryApp&) = delete;
    MemoryApp& operator=(const MemoryApp&) = delete;

    [[nodiscard]] const shell::App& app() const { return *m_app; }
    [[nodiscard]] shell::memory::MemoryBackend& backend() const { return *m_backend; }

    // Asks the loop to exit with `code` and waits until it has ended; gives the code it ran with.
    int exit(int code = 0);

  private:
    shell::memory::MemoryBackend* m_backend = nullptr;  // owned by the application
    std::optional<shell::App> m_app;
    std::future<int> m_exit_code;
    std::thread m_loop;
};

// The program's own configuration without its pages.
[[nodiscard]] shell::Context memory_app_context();
