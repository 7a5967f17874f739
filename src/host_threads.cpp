/*
 * Keeps the worker threads as jthreads in one list under a mutex. spawn_worker_thread adds one,
 * and a thread that cannot be started ends the program through fatal_stop. request_stop asks each
 * thread to stop without waiting. stop takes the whole list out, then asks and joins.
 */
#include "host_threads.h"

#include <string>
#include <system_error>
#include <utility>

#include <shell/fatal.h>

void HostThreads::spawn_worker_thread(Body body, shell::App app) {
    const std::lock_guard lock(m_mutex);
    try {
        m_threads.emplace_back(std::move(body), std::move(app));
    } catch (const std::system_error& error) {
        shell::fatal_stop(std::string("quillory couldn't start a thread: ") + error.what());
    }
}

void HostThreads::request_stop() {
    const std::lock_guard lock(m_mutex);
    for (std::jthread& thread : m_threads) {
        thread.request_stop();
    }
}

void HostThreads::stop() {
    std::vector<std::jthread> threads;
    {
        const std::lock_guard lock(m_mutex);
        // Joining outside the lock means a worker that spawns or requests a stop while it ends
        // cannot block on the mutex.
        threads.swap(m_threads);
    }
    // All are asked first, so that their ends overlap instead of adding up.
    for (std::jthread& thread : threads) {
        thread.request_stop();
    }
    for (std::jthread& thread : threads) {
        thread.join();
    }
}
