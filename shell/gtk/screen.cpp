#include "screen.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "x11_geometry.h"

namespace shell::gtk {
namespace {

PhysicalPosition physical_position(const GdkRectangle& area, int scale) {
    return {area.x * scale, area.y * scale};
}

PhysicalSize physical_size(const GdkRectangle& area, int scale) {
    return {static_cast<std::uint32_t>(area.width * scale),
            static_cast<std::uint32_t>(area.height * scale)};
}

// The window manager's work area cut to the monitor, in the server's pixels; at an odd
// physical edge GDK's logical work area times the scale would be a pixel off.
std::pair<PhysicalPosition, PhysicalSize> work_area_of(GdkMonitor* monitor, PhysicalPosition at,
                                                       PhysicalSize size, int scale) {
    const DesktopWorkArea work = x11_work_area(gdk_monitor_get_display(monitor));
    if (!work.listed) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        return {physical_position(area, scale), physical_size(area, scale)};
    }
    // A desktop that the list does not have has no work area: the whole monitor is free. GDK's
    // own work area would come from past the end of its copy of the list.
    if (!work.area) {
        return {at, size};
    }
    const std::optional<Rect>& desktop = work.area;
    const auto left = std::max<std::int64_t>(at.x, static_cast<std::int64_t>(desktop->x));
    const auto top = std::max<std::int64_t>(at.y, static_cast<std::int64_t>(desktop->y));
    const auto right = std::min<std::int64_t>(
        std::int64_t{at.x} + size.width, static_cast<std::int64_t>(desktop->x + desktop->width));
    const auto bottom = std::min<std::int64_t>(
        std::int64_t{at.y} + size.height, static_cast<std::int64_t>(desktop->y + desktop->height));
    if (right <= left || bottom <= top) {
        return {at, size};  // the desktop's area misses this monitor: GDK also takes all of it
    }
    return {PhysicalPosition{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
            PhysicalSize{static_cast<std::uint32_t>(right - left),
                         static_cast<std::uint32_t>(bottom - top)}};
}

}  // namespace

Monitor monitor_record(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const PhysicalPosition position = physical_position(geometry, scale);
    const PhysicalSize size = physical_size(geometry, scale);
    const auto [work_position, work_size] = work_area_of(monitor, position, size, scale);
    // On X11 the model is the output's connector name ("HDMI-1"), the nearest to a monitor name.
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{
        .name = model == nullptr ? "" : model,
        .position = position,
        .size = size,
        .work_position = work_position,
        .work_size = work_size,
        .scale_factor = static_cast<double>(scale),
    };
}

std::vector<Monitor> all_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
            monitors.push_back(monitor_record(monitor));
        }
    }
    return monitors;
}

std::optional<Monitor> primary_monitor() {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (monitor == nullptr) {
        return std::nullopt;
    }
    return monitor_record(monitor);
}

int scale_at(int x, int y) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y);
    return monitor == nullptr ? 1 : gdk_monitor_get_scale_factor(monitor);
}

Result<Point> pointer_position() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
    if (pointer == nullptr) {
        return std::unexpected("the display has no pointer");
    }
    // In fractions of logical pixels, which the scale turns back into whole physical ones.
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    const int scale = scale_at(static_cast<int>(x), static_cast<int>(y));
    return Point{x * scale, y * scale};
}

}  // namespace shell::gtk
