/*
 * Computes the top-left position that puts a window flush with a monitor's bottom-right corner.
 */
#include "positioner.h"

#include <cstdint>

namespace shell::core {

PhysicalPosition bottom_right_position(const Monitor& monitor, PhysicalSize size) {
    const auto coordinate = [](std::int32_t origin, std::uint32_t extent, std::uint32_t length) {
        // Summed in 64 bits so origin plus extent does not wrap; e.g. 0 + 1920 - 400 gives 1520.
        return static_cast<std::int32_t>(static_cast<std::int64_t>(origin) + extent - length);
    };
    return {coordinate(monitor.position.x, monitor.size.width, size.width),
            coordinate(monitor.position.y, monitor.size.height, size.height)};
}

}  // namespace shell::core
