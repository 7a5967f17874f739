#include "bridge_scripts.h"

#include <cstdint>
#include <span>

namespace shell::core {

// Embedded from bridge.js, autostart.js and positioner.js when the program is built.
std::span<const std::uint8_t> bridge_js();
std::span<const std::uint8_t> autostart_js();
std::span<const std::uint8_t> positioner_js();

std::vector<std::string> bridge_scripts() {
    std::vector<std::string> scripts;
    for (const std::span<const std::uint8_t> text :
         {bridge_js(), autostart_js(), positioner_js()}) {
        scripts.emplace_back(text.begin(), text.end());
    }
    return scripts;
}

}  // namespace shell::core
