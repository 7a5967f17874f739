#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "clock.h"

// Virtual time for tests: `sleep_for` advances `now()` at once and records the sleep, so the
// host's long pauses take no real time. A hook set with `on_sleep` runs after each sleep, on the
// sleeping thread and without the clock's lock: it can let the test look at that moment, wait
// for something real to happen, or park the thread for good.
class FakeClock final : public Clock {
  public:
    using Hook = std::function<void(std::chrono::milliseconds)>;

    [[nodiscard]] TimePoint now() const override {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }

    void sleep_for(std::chrono::milliseconds duration) const override {
        Hook hook;
        {
            const std::lock_guard lock(m_mutex);
            m_now += duration;
            m_sleeps.push_back(duration);
            hook = m_hook;
        }
        if (hook) {
            hook(duration);
        }
    }

    void on_sleep(Hook hook) {
        const std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

    [[nodiscard]] std::vector<std::chrono::milliseconds> sleeps() const {
        const std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

    // The virtual time that has passed since the clock was made.
    [[nodiscard]] std::chrono::milliseconds elapsed() const {
        const std::lock_guard lock(m_mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - TimePoint{});
    }

  private:
    mutable std::mutex m_mutex;
    mutable TimePoint m_now{};
    mutable std::vector<std::chrono::milliseconds> m_sleeps;
    Hook m_hook;
};
