#pragma once

#include <array>
#include <cstdint>

#include <shell/types.h>

// Bare RGBA pixels, rows top to bottom; drawn from tools/art (see there to redraw them).
extern const std::array<std::uint8_t, 32 * 32 * 4> TRAY_ICON_NORMAL_PIXELS;
extern const std::array<std::uint8_t, 44 * 44 * 4> TRAY_ICON_ALERT_PIXELS;

inline const shell::ImageView TRAY_ICON_NORMAL{32, 32, TRAY_ICON_NORMAL_PIXELS};
inline const shell::ImageView TRAY_ICON_ALERT{44, 44, TRAY_ICON_ALERT_PIXELS};
