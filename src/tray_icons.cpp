/*
 * Holds RGBA pixel storage for the two tray icons, four bytes per pixel.
 */
#include "tray_icons.h"

const std::array<std::uint8_t, 32 * 32 * 4> TRAY_ICON_NORMAL_PIXELS{};
const std::array<std::uint8_t, 44 * 44 * 4> TRAY_ICON_ALERT_PIXELS{};
