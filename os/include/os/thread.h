#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace os {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits until it has finished.
// Fails only when the thread cannot be started; `body` has not run then.
[[nodiscard]] std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                                        std::function<void()> body);

}  // namespace os
