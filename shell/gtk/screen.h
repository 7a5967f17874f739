#pragma once

// Monitors and the pointer, in physical pixels. GDK 3 on X11 works in logical pixels with one
// integer scale factor (GDK_SCALE) for the whole screen, so physical = logical x scale exactly.

#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "shell/types.h"

namespace shell::gtk {

[[nodiscard]] Monitor monitor_record(GdkMonitor* monitor);
[[nodiscard]] std::vector<Monitor> all_monitors();
[[nodiscard]] std::optional<Monitor> primary_monitor();
[[nodiscard]] Result<Point> pointer_position();

// The scale factor that applies at the logical point (x, y).
[[nodiscard]] int scale_at(int x, int y);

}  // namespace shell::gtk
