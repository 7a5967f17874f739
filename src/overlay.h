#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <shell/app.h>

#include "host_env.h"

// The one owner of the overlay's visibility. A change asked for now ("show", "reveal",
// "conceal") takes effect on the calling thread before the call returns; a delayed hide ("hide")
// is a deadline that the owner's own thread keeps, and any change asked for now cancels it. A
// burst of events of any size costs no thread and no connection of its own.
class OverlayVisibility {
  public:
    // `env.clock` times the delayed hides.
    OverlayVisibility(shell::App app, HostEnv env);
    OverlayVisibility(const OverlayVisibility&) = delete;
    OverlayVisibility& operator=(const OverlayVisibility&) = delete;
    ~OverlayVisibility() = default;  // the thread is stopped and joined first

    // Shows the overlay without activating it, or hides it, at once.
    void set_pointer_visible(bool visible);
    // Hides the overlay 400 ms from now, unless a change asked for now comes first. While one
    // delayed hide waits, a further one changes nothing: the overlay goes at the first's time.
    void hide_pointer_later();
    // Cancels a delayed hide that waits, as a change asked for now does.
    void cancel_hide();

  private:
    void keep_deadlines(std::stop_token stop);

    const shell::App m_app;
    const HostEnv m_env;
    std::mutex m_mutex;
    std::condition_variable_any m_deadline_set;
    std::optional<Clock::TimePoint> m_hide_at;  // guarded by m_mutex
    std::uint64_t m_hide_id = 0;                // guarded by m_mutex; tells deadlines apart
    std::uint64_t m_changes = 0;  // guarded by m_mutex; counts the changes applied or begun
    std::jthread m_thread;        // last: it runs on the members above
};
