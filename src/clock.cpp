#include "clock.h"

#include <thread>

namespace {

class SystemClock final : public Clock {
  public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) const override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    return std::make_shared<const SystemClock>();
}
