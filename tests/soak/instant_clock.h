#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>

#include "clock.h"

// Virtual time for long runs: every sleep returns at once and moves `now()` on. Unlike the host
// tests' fake clock it keeps no list of the sleeps, which would grow with the run. `on_sleep`
// is set before the clock is used and runs on the sleeping thread after each sleep.
class InstantClock final : public Clock {
  public:
    using Hook = std::function<void(std::chrono::milliseconds)>;

    explicit InstantClock(Hook on_sleep = {}) : m_on_sleep(std::move(on_sleep)) {}

    [[nodiscard]] TimePoint now() const override {
        return TimePoint(std::chrono::milliseconds(m_elapsed_ms.load()));
    }

    bool wait_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
        m_elapsed_ms += duration.count();
        if (m_on_sleep) {
            m_on_sleep(duration);
        }
        return !stop.stop_requested();
    }

  private:
    Hook m_on_sleep;
    mutable std::atomic<std::chrono::milliseconds::rep> m_elapsed_ms{0};
};
