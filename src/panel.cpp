#include "panel.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include "panel_placement.h"
#include "state.h"
#include "status.h"

namespace {

// A click on the tray icon takes the focus from the open panel, which hides it; the toggle of
// that same click must then leave it closed.
constexpr std::chrono::milliseconds REOPEN_GUARD{250};

constexpr shell::Rect FALLBACK_WORK_AREA{0, 0, std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::max()};

[[nodiscard]] bool hidden_on_blur_just_now(Ui& ui, const Clock& clock) {
    const Clock::TimePoint now = clock.now();
    std::lock_guard lock(ui.panel_hidden_at_mutex);
    return ui.panel_hidden_at && now - *ui.panel_hidden_at < REOPEN_GUARD;
}

[[nodiscard]] shell::Rect work_area(const shell::Monitor& monitor) {
    return {static_cast<double>(monitor.work_position.x),
            static_cast<double>(monitor.work_position.y),
            static_cast<double>(monitor.work_size.width),
            static_cast<double>(monitor.work_size.height)};
}

// The work area of the monitor under the icon's top-left corner, else of the primary monitor.
[[nodiscard]] shell::Rect work_area_at(const shell::App& app, double x, double y) {
    if (shell::Result<std::optional<shell::Monitor>> at = app.monitor_from_point(x, y); at && *at) {
        return work_area(**at);
    }
    if (shell::Result<std::optional<shell::Monitor>> primary = app.primary_monitor();
        primary && *primary) {
        return work_area(**primary);
    }
    return FALLBACK_WORK_AREA;
}

[[nodiscard]] std::optional<shell::Rect> tray_rect(const shell::App& app) {
    std::optional<shell::TrayIcon> tray = find_main_tray(app);
    if (!tray) {
        return std::nullopt;
    }
    shell::Result<std::optional<shell::Rect>> rect = tray->rect();
    return rect ? *rect : std::nullopt;
}

// Every opening asks afresh, so a moved taskbar or a changed scaling counts at once.
void place_next_to_tray(const shell::App& app, const shell::Window& panel) {
    std::optional<shell::Rect> tray = tray_rect(app);
    if (!tray) {
        // The whole monitor's corner, over the taskbar; the panel stays put when the
        // positioner finds no monitor.
        (void)app.positioner().move_to_bottom_right(panel);
        return;
    }
    const double scale = panel.scale_factor().value_or(1.0);
    shell::Result<shell::PhysicalSize> size = panel.outer_size();
    if (!size) {
        return;
    }
    const shell::Rect area = work_area_at(app, tray->x, tray->y);
    (void)panel.set_position(place_panel(*tray, scale, *size, area));
}

}  // namespace

void toggle_panel(const shell::App& app, const Clock& clock) {
    std::optional<shell::Window> panel = app.window("panel");
    if (!panel) {
        return;
    }
    if (panel->is_visible().value_or(false)) {
        (void)panel->hide();
        return;
    }
    if (Ui* ui = app.try_state<Ui>(); ui != nullptr && hidden_on_blur_just_now(*ui, clock)) {
        return;
    }
    place_next_to_tray(app, *panel);
    (void)panel->show();
    (void)panel->set_focus();
}

void hide_panel_on_blur(const shell::App& app, const shell::WindowEvent& event,
                        const Clock& clock) {
    if (event.kind != shell::WindowEventKind::focus_lost) {
        return;
    }
    if (std::optional<shell::Window> panel = app.window("panel")) {
        (void)panel->hide();
    }
    if (Ui* ui = app.try_state<Ui>()) {
        const Clock::TimePoint now = clock.now();
        std::lock_guard lock(ui->panel_hidden_at_mutex);
        ui->panel_hidden_at = now;
    }
}
