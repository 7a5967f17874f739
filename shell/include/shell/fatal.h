#pragma once

#include <string_view>

namespace shell {

// Writes `message` and a line break on standard error and ends the process at once: no exit
// handler runs and nothing is cleaned up.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace shell
