#include "tasks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/fatal.h"

namespace shell::core {

struct TaskRuntime::Pool {
    explicit Pool(std::size_t max_workers_) : max_workers(max_workers_) {}

    const std::size_t max_workers;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;  // guarded by mutex
    std::vector<std::thread> workers;         // guarded by mutex
    std::size_t idle = 0;                     // guarded by mutex
    bool closed = false;                      // guarded by mutex

    static void work(const std::shared_ptr<Pool>& pool) {
        std::unique_lock lock(pool->mutex);
        for (;;) {
            ++pool->idle;
            pool->wake.wait(lock, [&] { return !pool->queue.empty() || pool->closed; });
            --pool->idle;
            if (pool->closed) {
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

TaskRuntime::TaskRuntime(std::size_t max_workers)
    : m_pool(std::make_shared<Pool>(max_workers == 0 ? 1 : max_workers)) {}

TaskRuntime::~TaskRuntime() {
    close();
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::unique_lock lock(m_pool->mutex);
    if (m_pool->closed) {
        lock.unlock();
        task = nullptr;  // dropped unrun, outside the lock: it may answer someone
        return;
    }
    m_pool->queue.push_back(std::move(task));
    // A worker that is idle now takes it; otherwise one more starts while the bound allows, and
    // beyond it the task waits for the first worker to come free.
    if (m_pool->idle >= m_pool->queue.size() || m_pool->workers.size() >= m_pool->max_workers) {
        m_pool->wake.notify_one();
        return;
    }
    try {
        m_pool->workers.emplace_back(&Pool::work, m_pool);
    } catch (const std::system_error& error) {
        // The task stays queued for a worker that runs now; with none at all it never runs.
        if (m_pool->workers.empty()) {
            fatal_stop(std::string("a task worker could not be started: ") + error.what());
        }
    }
}

void TaskRuntime::close() {
    std::vector<std::thread> workers;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_pool->mutex);
        m_pool->closed = true;
        workers.swap(m_pool->workers);
        dropped.swap(m_pool->queue);
        m_pool->wake.notify_all();
    }
    dropped.clear();
    for (std::thread& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            // The last handle on the runtime went with a task on this very worker, which only
            // returns from here on, touching nothing but the pool that it holds itself.
            worker.detach();
        } else {
            worker.join();
        }
    }
}

std::size_t TaskRuntime::worker_count() const {
    std::lock_guard lock(m_pool->mutex);
    return m_pool->workers.size();
}

}  // namespace shell::core
