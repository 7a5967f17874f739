#include "tasks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/fatal.h"

namespace shell::core {

struct TaskRuntime::Pool {
    std::chrono::milliseconds idle_time;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;  // guarded by mutex
    std::size_t workers = 0;                  // guarded by mutex
    std::size_t idle = 0;                     // guarded by mutex
    bool closing = false;                     // guarded by mutex

    static void work(const std::shared_ptr<Pool>& pool) {
        std::unique_lock lock(pool->mutex);
        for (;;) {
            ++pool->idle;
            const bool woken = pool->wake.wait_for(
                lock, pool->idle_time, [&] { return !pool->queue.empty() || pool->closing; });
            --pool->idle;
            if (!woken || pool->queue.empty()) {
                --pool->workers;
                return;
            }
            std::function<void()> task = std::move(pool->queue.front());
            pool->queue.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // release what the task holds before waiting again
            lock.lock();
        }
    }
};

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_time) : m_pool(std::make_shared<Pool>()) {
    m_pool->idle_time = idle_time;
}

TaskRuntime::~TaskRuntime() {
    // Queued tasks still run; idle workers end at once instead of after their idle time.
    std::lock_guard lock(m_pool->mutex);
    m_pool->closing = true;
    m_pool->wake.notify_all();
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::unique_lock lock(m_pool->mutex);
    m_pool->queue.push_back(std::move(task));
    // Each queued task needs a worker of its own that is idle now; otherwise one more starts.
    if (m_pool->idle >= m_pool->queue.size()) {
        m_pool->wake.notify_one();
        return;
    }
    ++m_pool->workers;
    try {
        std::thread(&Pool::work, m_pool).detach();
    } catch (const std::system_error& error) {
        --m_pool->workers;
        // The task stays queued for a worker that is busy now; with none at all it never runs.
        if (m_pool->workers == 0) {
            fatal_stop(std::string("a task worker could not be started: ") + error.what());
        }
    }
}

std::size_t TaskRuntime::worker_count() const {
    std::lock_guard lock(m_pool->mutex);
    return m_pool->workers;
}

}  // namespace shell::core
