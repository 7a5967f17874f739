#include "bridge_scripts.h"

#include <array>
#include <string_view>

namespace shell::core {

// Generated at build time from bridge.js, autostart.js and positioner.js.
std::array<std::string_view, 3> embedded_script_texts();

std::vector<std::string> bridge_scripts() {
    std::vector<std::string> scripts;
    for (const std::string_view text : embedded_script_texts()) {
        scripts.emplace_back(text);
    }
    return scripts;
}

}  // namespace shell::core
