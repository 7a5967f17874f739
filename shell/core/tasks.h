#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace shell::core {

// Runs tasks on a small fixed number of worker threads, started as they are first needed and
// kept until the runtime closes. When every worker is busy, a task waits its turn: tasks start in
// the order given, and none is lost. A task must end in bounded time (the host's each end by the
// daemon client's receive time-out), since a waiting task waits for it.
class TaskRuntime {
  public:
    static constexpr std::size_t default_workers = 4;

    explicit TaskRuntime(std::size_t max_workers = default_workers);
    ~TaskRuntime();  // closes
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(std::function<void()> task);

    // Lets the running tasks finish and joins every worker; the tasks that wait are dropped
    // unrun, and so is every task given later. Called when the application's loop has ended.
    void close();

    // Workers alive now, busy or idle.
    [[nodiscard]] std::size_t worker_count() const;

  private:
    struct Pool;
    std::shared_ptr<Pool> m_pool;  // shared with the workers
};

}  // namespace shell::core
