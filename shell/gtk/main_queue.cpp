#include "main_queue.h"

#include <glib.h>

#include <utility>

namespace shell::gtk {

void MainQueue::post(std::move_only_function<void()> task) {
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        task = nullptr;
        return;
    }
    m_tasks.push_back(std::move(task));
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    // The source keeps the queue alive until it has run, whoever else lets go of it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<MainQueue>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void MainQueue::close() {
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
    }
}

void MainQueue::drain() {
    std::deque<std::move_only_function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
        m_scheduled = false;
    }
    // A task posted while these run goes to a fresh source, after them.
    for (auto& task : tasks) {
        task();
    }
}

}  // namespace shell::gtk
