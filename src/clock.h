#pragma once

#include <chrono>
#include <memory>

// The monotonic clock and sleeping, behind one seam so tests can run long pauses instantly.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

// The real steady clock and std::this_thread::sleep_for.
[[nodiscard]] std::shared_ptr<const Clock> system_clock();
