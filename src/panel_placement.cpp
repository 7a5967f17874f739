#include "panel_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double PANEL_MARGIN = 8.0;  // logical pixels

// Rounds halves away from zero, within what a window position can hold.
[[nodiscard]] std::int32_t to_pixel(double value) {
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(std::round(value), lowest, highest));
}

}  // namespace

shell::PhysicalPosition place_panel(const shell::Rect& tray, double scale,
                                    shell::PhysicalSize panel, const shell::Rect& work_area) {
    const double margin = PANEL_MARGIN * scale;
    const double width = panel.width;
    const double height = panel.height;

    const double x0 = tray.x + tray.width / 2 - width / 2;
    const bool icon_in_lower_half = work_area.y + work_area.height / 2 < tray.y;
    const double y0 = icon_in_lower_half ? tray.y - height - margin : tray.y + tray.height + margin;

    const double x_high = std::max(work_area.x + work_area.width - width - margin, work_area.x);
    const double y_high = std::max(work_area.y + work_area.height - height - margin, work_area.y);
    // The lower bound first and the upper bound last, so that the upper bound wins when the
    // panel is larger than the work area less the margins.
    const double x = std::min(x_high, std::max(x0, work_area.x + margin));
    const double y = std::min(y_high, std::max(y0, work_area.y + margin));
    return {to_pixel(x), to_pixel(y)};
}
