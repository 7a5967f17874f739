#pragma once

// An application on the in-memory backend whose event loop runs on a thread of its own, as the
// process's main thread would.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "memory/memory_backend.h"
#include "shell/app.h"

namespace shell_test {

inline shell::WindowConfig window_config(std::string label, std::string page, double width,
                                         double height) {
    shell::WindowConfig config;
    config.label = std::move(label);
    config.page = std::move(page);
    config.title = "quillory " + config.label;
    config.width = width;
    config.height = height;
    config.visible = false;
    return config;
}

// Two hidden windows, and grants of a few built-ins to both, as the configuration has them.
inline shell::Context test_context() {
    shell::Context context;
    context.identity.product_name = "quillory";
    context.identity.version = {0, 5, 4};
    context.identity.identifier = "app.quillory.test";
    context.windows = {window_config("panel", "index.html", 380, 540),
                       window_config("pointer", "pointer.html", 400, 300)};
    const shell::GrantRecord both{true, {"panel", "pointer"}, {}};
    for (const char* name :
         {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "window.outer_size",
          "window.is_visible", "window.is_focused", "window.title", "window.cursor_position",
          "window.available_monitors", "window.monitor_from_point", "window.get_all_windows",
          "app.name", "app.version", "tray.new"}) {
        context.permissions.granted.emplace(name, both);
    }
    return context;
}

inline std::vector<shell::Monitor> two_monitors() {
    shell::Monitor left{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
    shell::Monitor right{"right", {1920, -200}, {2560, 1440}, {1920, -200}, {2560, 1400}, 2.0};
    return {left, right};
}

class RunningApp {
  public:
    // `on_event` sees every run event after it is logged, on the main thread.
    explicit RunningApp(shell::Context context = test_context(),
                        const std::function<void(shell::Builder&)>& configure = {},
                        shell::RunEventHandler on_event = {}) {
        auto backend = std::make_unique<shell::memory::MemoryBackend>();
        backend->set_monitors(two_monitors());
        m_backend = backend.get();
        shell::Builder builder(std::move(backend));
        if (configure) {
            configure(builder);
        }
        auto built = builder.build(std::move(context));
        if (!built) {
            ADD_FAILURE() << built.error();
            return;
        }
        // Shared with the loop thread, which may outlive this object when it parks for good.
        m_application = std::make_shared<shell::Application>(std::move(*built));
        m_app = std::make_shared<shell::App>(m_application->handle());
        m_thread =
            std::thread([application = m_application, log = m_log, on_event = std::move(on_event)] {
                const int code = application->run(
                    [log, on_event](const shell::App& app, const shell::RunEvent& e) {
                        {
                            std::lock_guard lock(log->mutex);
                            log->events.push_back(e);
                        }
                        if (on_event) {
                            on_event(app, e);
                        }
                    });
                std::lock_guard lock(log->mutex);
                log->code = code;
            });
        EXPECT_TRUE(m_backend->wait_until_ready());
    }

    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    ~RunningApp() {
        if (m_thread.joinable()) {
            m_app->exit(0);
            m_thread.join();
        }
    }

    [[nodiscard]] shell::memory::MemoryBackend& backend() { return *m_backend; }
    [[nodiscard]] const shell::App& app() const { return *m_app; }
    [[nodiscard]] shell::Window window(std::string_view label) const {
        return m_app->window(label).value();
    }

    // Waits for the loop to end and gives run's exit code.
    int join() {
        m_thread.join();
        std::lock_guard lock(m_log->mutex);
        return m_log->code;
    }
    // For a loop thread that never comes back (a restart parks it).
    void abandon() { m_thread.detach(); }

    [[nodiscard]] std::vector<shell::RunEvent> run_events() const {
        std::lock_guard lock(m_log->mutex);
        return m_log->events;
    }

  private:
    struct Log {
        std::mutex mutex;
        std::vector<shell::RunEvent> events;
        int code = -1;
    };
    shell::memory::MemoryBackend* m_backend = nullptr;
    std::shared_ptr<shell::Application> m_application;
    std::shared_ptr<shell::App> m_app;
    std::shared_ptr<Log> m_log = std::make_shared<Log>();
    std::thread m_thread;
};

}  // namespace shell_test
