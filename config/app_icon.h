#pragma once

#include <cstdint>
#include <span>

#include <shell/types.h>

// The pixels of the 32 x 32 application icon (icons/32x32.png) as bare RGBA, embedded from
// icons/32x32.rgba when the program is built.
[[nodiscard]] std::span<const std::uint8_t> app_icon_pixels();

[[nodiscard]] inline shell::ImageView embedded_app_icon() {
    return {32, 32, app_icon_pixels()};
}
