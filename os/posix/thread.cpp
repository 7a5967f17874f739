/*
 * Runs a callable on a new POSIX thread that has a chosen stack size, then blocks until that
 * thread finishes. Any pthread error code from setting up the thread comes back as text.
 */
#include "os/thread.h"

#include <pthread.h>

#include "os/error.h"

namespace os {
namespace {

void* run_body(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(os_error_text(error));
    }
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (error == 0) {
        // Passing &body to the thread works only because the join below keeps this frame, and so
        // body, alive until the thread returns. Create is skipped when setting the stack size
        // failed, and the attributes are destroyed either way.
        error = pthread_create(&thread, &attributes, run_body, &body);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(os_error_text(error));
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace os
