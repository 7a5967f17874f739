#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace shell::core {

// Runs tasks on detached worker threads. A task never waits for a busy worker: when every
// worker is busy, a new one starts, so a task that blocks for a long time holds back no other.
// Idle workers end after `idle_time`.
class TaskRuntime {
  public:
    explicit TaskRuntime(std::chrono::milliseconds idle_time = std::chrono::seconds(30));
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(std::function<void()> task);

    // Workers alive now, busy or idle.
    [[nodiscard]] std::size_t worker_count() const;

  private:
    struct Pool;
    std::shared_ptr<Pool> m_pool;  // shared with the workers, which may outlive this
};

}  // namespace shell::core
