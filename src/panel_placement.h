#pragma once

#include <shell/types.h>

// Where the panel goes next to the tray icon, in physical pixels: centred on the icon, above it
// when the icon is in the lower half of the work area and below it otherwise, kept a margin of
// 8 x `scale` from the icon and inside the work area. When the panel does not fit, its left
// (top) edge goes to the work area's right (bottom) edge less its size, but never beyond the
// work area's left (top) edge.
[[nodiscard]] shell::PhysicalPosition place_panel(const shell::Rect& tray, double scale,
                                                  shell::PhysicalSize panel,
                                                  const shell::Rect& work_area);
