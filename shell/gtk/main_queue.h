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
    // Any thread.
    void post(std::move_only_function<void()> task);

  private:
    void drain();

    std::mutex m_mutex;
    std::deque<std::move_only_function<void()>> m_tasks;
    bool m_scheduled = false;
};

}  // namespace shell::gtk
