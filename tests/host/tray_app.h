#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <shell/app.h>
#include <nlohmann/json.hpp>
#include "memory/memory_backend.h"

#include "fake_clock.h"
#include "host_env.h"
#include "memory_app.h"
#include "state.h"

namespace shell {
// Lets GoogleTest show positions and points as numbers.
inline void PrintTo(const PhysicalPosition& position, std::ostream* out) {
    *out << "(" << position.x << ", " << position.y << ")";
}
inline void PrintTo(const PhysicalSize& size, std::ostream* out) {
    *out << size.width << " x " << size.height;
}
inline void PrintTo(const Point& point, std::ostream* out) {
    *out << "(" << point.x << ", " << point.y << ")";
}
}  // namespace shell

// Ends a loop that never returns: a clock hook throws it out of a sleep, and the thread that
// runs the loop catches it.
struct StopLoop {};

struct TrayAppOptions {
    bool create_tray = true;
    std::function<void(shell::Context&)> adjust_context;
    std::function<void(shell::memory::MemoryBackend&)> prepare_backend;
    shell::RunEventHandler on_run_event;
};

// An application on the in-memory shell with what the host's handlers need, made as at
// start-up but without the background threads: the tray menu, `Ui`, the tray icon `main` with
// the host's click handlers, the panel's focus-loss handler and the command dispatcher. Both
// pages listen to the events `status` and `pointer`, so that every delivery is recorded. The
// host's clock is a fake one, and the overlay's native visibility is the backend's record.
class TrayApp {
  public:
    explicit TrayApp(TrayAppOptions options = {});
    TrayApp(const TrayApp&) = delete;
    TrayApp& operator=(const TrayApp&) = delete;

    [[nodiscard]] const shell::App& app() const { return m_memory->app(); }
    [[nodiscard]] shell::memory::MemoryBackend& backend() const { return m_memory->backend(); }
    [[nodiscard]] FakeClock& clock() const { return *m_clock; }
    [[nodiscard]] const HostEnv& env() const { return m_env; }
    [[nodiscard]] Ui& ui() const { return app().state<Ui>(); }
    [[nodiscard]] MemoryApp& memory() const { return *m_memory; }

    // The payloads of `event` delivered to `window`, in order, once the main thread has
    // carried out everything asked of it so far.
    [[nodiscard]] std::vector<nlohmann::json> delivered(std::string_view window,
                                                        std::string_view event) const;
    [[nodiscard]] shell::memory::MenuEntryRecord menu_item(std::string_view id) const;
    [[nodiscard]] std::optional<shell::memory::TrayRecord> tray() const;
    // How many times the backend was asked for `operation`.
    [[nodiscard]] std::size_t count(std::string_view operation) const;
    // Waits until the host has shown or hidden a window natively `count` times in all; false
    // when that has not happened within a few seconds.
    [[nodiscard]] bool wait_for_native_calls(std::size_t count) const;
    // A host command as the panel page invokes it; gives the promise's outcome.
    [[nodiscard]] shell::Result<nlohmann::json> call(std::string_view command,
                                                     const nlohmann::json& args) const;

  private:
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    HostEnv m_env;
    mutable std::mutex m_native_mutex;
    mutable std::condition_variable m_native_called;
    std::size_t m_native_calls = 0;  // guarded by m_native_mutex
    std::unique_ptr<MemoryApp> m_memory;
};

// An HTTP answer with a JSON body of exactly that many bytes.
[[nodiscard]] std::string json_answer(std::string_view body);

// The body of a captured request: what follows the blank line.
[[nodiscard]] std::string request_body(std::string_view request);
