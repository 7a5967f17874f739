#pragma once

#include "shell/types.h"

namespace shell::core {

// Where a window of `size` goes so that its bottom-right corner meets the monitor's (the whole
// monitor, not its work area).
[[nodiscard]] PhysicalPosition bottom_right_position(const Monitor& monitor, PhysicalSize size);

}  // namespace shell::core
