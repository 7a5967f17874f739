#pragma once

#include <string_view>

#include "shell/invocation.h"

namespace shell {
class Runtime;
}

namespace shell::core {

// Whether the shell implements this page command of its own.
[[nodiscard]] bool is_supported_builtin(std::string_view name);

// Runs one allowed built-in page command and answers it; a name the shell does not implement
// is answered as not supported.
void run_builtin(Runtime& runtime, const Invocation& call);

}  // namespace shell::core
