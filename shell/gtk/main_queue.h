#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell::gtk {

// Tasks for the GTK main loop, run strictly in the order posted. GLib's own idle sources give no
// such promise between sources, so the queue is ours and one idle source drains it.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    // Any thread. Once the queue is closed, a task is dropped at once without running.
    void post(std::move_only_function<void()> task);
    // Drops the tasks that have not run, for a loop that will not run again: whoever waits for
    // one of them learns so from its destruction.
    void close();

  private:
    void drain();

    std::mutex m_mutex;
    std::deque<std::move_only_function<void()>> m_tasks;
    bool m_scheduled = false;
    bool m_closed = false;
};

}  // namespace shell::gtk
