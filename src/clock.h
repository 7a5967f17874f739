#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

// The monotonic clock and waiting, behind one seam so tests can run long pauses instantly.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
    // Waits `duration`, or less when `stop` is requested meanwhile; false when it was.
    virtual bool wait_for(std::chrono::milliseconds duration, std::stop_token stop) const = 0;

    // A wait that nothing cuts short.
    void sleep_for(std::chrono::milliseconds duration) const { (void)wait_for(duration, {}); }
};

// The real steady clock.
[[nodiscard]] std::shared_ptr<const Clock> system_clock();
