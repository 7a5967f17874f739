#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "clock.h"

// Virtual time for tests and benchmarks: a wait advances `now()` at once and records the wait,
// so the host's long pauses take no real time. A hook, given at construction or set with
// `on_sleep`, runs after each wait, on the waiting thread and without the clock's lock: it can
// let the test look at that moment, wait for something real to happen, or park the thread for
// good. A wait whose stop is requested, before or during its hook, reports so. Long runs record
// nothing, as the list of waits would grow with the run.
class FakeClock final : public Clock {
  public:
    using Hook = std::function<void(std::chrono::milliseconds)>;
    enum class Record { sleeps, nothing };

    explicit FakeClock(Hook on_sleep = {}, Record record = Record::sleeps)
        : m_record(record), m_hook(std::move(on_sleep)) {}

    [[nodiscard]] TimePoint now() const override {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }

    bool wait_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
        Hook hook;
        {
            const std::lock_guard lock(m_mutex);
            m_now += duration;
            if (m_record == Record::sleeps) {
                m_sleeps.push_back(duration);
            }
            hook = m_hook;
        }
        if (hook) {
            hook(duration);
        }
        return !stop.stop_requested();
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
    const Record m_record;
    mutable std::mutex m_mutex;
    mutable TimePoint m_now{};
    mutable std::vector<std::chrono::milliseconds> m_sleeps;
    Hook m_hook;
};
