#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <shell/app.h>

// The owner of the host's background threads. Each runs its body with a stop token and its own
// copy of the application handle; `stop` asks all of them to end and joins them. Every body
// waits only on the clock with that token, on a socket that the token shuts down, or on the main
// thread, whose waits the shell ends with its loop; so each ends in bounded time.
class HostThreads {
  public:
    using Body = std::function<void(std::stop_token, shell::App)>;

    HostThreads() = default;
    HostThreads(const HostThreads&) = delete;
    HostThreads& operator=(const HostThreads&) = delete;
    ~HostThreads() { stop(); }

    // Starts an unnamed thread with the default stack. A thread that cannot be started is a
    // fatal stop.
    void spawn_worker_thread(Body body, shell::App app);

    // Asks every thread to stop, without waiting for any.
    void request_stop();

    // Asks every thread to stop, then joins them, oldest first. Returns at once when none runs.
    // Meant for the main thread once its event loop has ended: a thread that waits for the main
    // thread while the loop still runs would hold this up until the loop ran again.
    void stop();

  private:
    std::mutex m_mutex;
    std::vector<std::jthread> m_threads;  // guarded by m_mutex
};
