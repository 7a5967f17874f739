#pragma once

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/backend.h"

namespace shell::core {

inline constexpr std::string_view loop_gone_text = "the event loop is not running";

// Runs `work` on the main thread and gives its result, waiting for it off the main thread and
// running it at once on it. `work` gives a Status or a Result. A task that the backend drops
// without running it (its loop has ended) gives an error instead, so no caller waits forever;
// so does a wait still going on when `gone` is requested, for a loop that will not run again.
template <class Work>
[[nodiscard]] std::invoke_result_t<Work&> run_on_main_and_wait(Backend& backend, Work work,
                                                               std::stop_token gone = {}) {
    using R = std::invoke_result_t<Work&>;
    if (backend.is_main_thread()) {
        return work();
    }
    struct Outcome {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<R> result;  // guarded by mutex

        void set(R value) {
            std::lock_guard lock(mutex);
            if (!result) {
                result.emplace(std::move(value));
                done.notify_all();
            }
        }
    };
    struct Task {
        Task(std::shared_ptr<Outcome> outcome_, Work work_)
            : outcome(std::move(outcome_)), work(std::move(work_)) {}
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        ~Task() { outcome->set(R(std::unexpect, loop_gone_text)); }

        std::shared_ptr<Outcome> outcome;
        Work work;
    };
    auto outcome = std::make_shared<Outcome>();
    auto task = std::make_shared<Task>(outcome, std::move(work));
    backend.post([task = std::move(task)] { task->outcome->set(task->work()); });
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait(lock, gone, [&] { return outcome->result.has_value(); })) {
        return R(std::unexpect, loop_gone_text);
    }
    return std::move(*outcome->result);
}

// Blocks the calling thread for good, for what must not return.
[[noreturn]] inline void park_forever() {
    std::promise<void> never;
    const std::future<void> forever = never.get_future();
    for (;;) {
        forever.wait();
    }
}

// A change: at once on the main thread, giving the backend's result; otherwise posted, and
// success without waiting.
template <class Work>
[[nodiscard]] Status run_or_post(Backend& backend, Work work) {
    if (backend.is_main_thread()) {
        return work();
    }
    backend.post([work = std::move(work)]() mutable { (void)work(); });
    return {};
}

}  // namespace shell::core
