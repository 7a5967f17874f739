#pragma once

#include <cstdint>
#include <span>

#include <shell/types.h>

// Bare RGBA pixels, rows top to bottom, embedded from icons/tray-*.rgba when the program is
// built; tools/art/draw-tray-icons draws them.
[[nodiscard]] std::span<const std::uint8_t> tray_icon_normal_pixels();
[[nodiscard]] std::span<const std::uint8_t> tray_icon_alert_pixels();

inline const shell::ImageView TRAY_ICON_NORMAL{32, 32, tray_icon_normal_pixels()};
inline const shell::ImageView TRAY_ICON_ALERT{44, 44, tray_icon_alert_pixels()};
