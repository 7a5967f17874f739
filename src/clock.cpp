#include "clock.h"

#include <condition_variable>
#include <mutex>

namespace {

class SystemClock final : public Clock {
  public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }

    bool wait_for(std::chrono::milliseconds duration, std::stop_token stop) const override {
        // Nothing is guarded: the variable only wakes this wait when `stop` is requested.
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        (void)stopped.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    return std::make_shared<const SystemClock>();
}
