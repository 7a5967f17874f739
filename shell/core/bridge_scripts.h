#pragma once

#include <string>
#include <vector>

namespace shell::core {

// The scripts that every page gets before its own, in order: the page bridge, then the
// start-at-login and the window-positioning helpers.
[[nodiscard]] std::vector<std::string> bridge_scripts();

}  // namespace shell::core
