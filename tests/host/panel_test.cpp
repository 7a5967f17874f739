/*
 * Tests where and when the tray panel opens. place_panel takes the tray icon's rectangle, the
 * scale, the panel size and the work area and returns a physical position; its cases trace the
 * margin, the half-screen rule, the bounds and the rounding. The toggle tests build a TrayApp over
 * an in-memory backend configured from a Desktop and make chosen backend operations fail. They
 * then call toggle_panel and read the flushed window record. The blur tests show that only focus
 * loss hides the panel and records panel_hidden_at, which keeps a toggle within 250 ms from
 * reopening it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "panel.h"
#include "panel_placement.h"
#include "tray_app.h"

namespace {

// A work area this large has no upper bounds within reach, which is how the fallback cases are
// expressed.
constexpr double LARGEST = std::numeric_limits<double>::max();
constexpr shell::PhysicalSize PANEL{380, 540};
constexpr shell::Rect BOTTOM_TASKBAR{0, 0, 1920, 1040};
constexpr shell::Rect BOTTOM_TRAY{1800, 1045, 24, 30};

struct PlacementCase {
    std::string name;
    shell::Rect tray;
    double scale;
    shell::PhysicalSize panel;
    shell::Rect work_area;
    shell::PhysicalPosition expected;
};

TEST(PanelPlacement, PlacesThePanelNextToTheIconInsideTheWorkArea) {
    // Worked example for the bottom taskbar at scale 1 (margin 8): x is the icon's centre minus
    // half the panel, 1812 - 190 = 1622, capped at 1920 - 380 - 8 = 1532. The icon is in the lower
    // half, so y is the icon top minus the panel height and margin, 1045 - 540 - 8 = 497, capped
    // at 1040 - 540 - 8 = 492. Below an icon, y is its bottom plus the margin: 5 + 30 + 8 = 43.
    const PlacementCase cases[] = {
        // Both limited by the upper bounds: 497 -> 492 and 1622 -> 1532.
        {"taskbar at the bottom", BOTTOM_TRAY, 1.0, PANEL, BOTTOM_TASKBAR, {1532, 492}},
        // Below the icon at 43, raised to the lower bound 48.
        {"taskbar at the top", {1800, 5, 24, 30}, 1.0, PANEL, {0, 40, 1920, 1040}, {1532, 48}},
        {"icon top exactly at the middle goes below",
         {900, 520, 20, 20},
         1.0,
         {100, 100},
         BOTTOM_TASKBAR,
         {860, 548}},
        {"icon top one below the middle goes above",
         {900, 521, 20, 20},
         1.0,
         {100, 100},
         BOTTOM_TASKBAR,
         {860, 413}},
        {"margin at scale 1.0", {0, 5, 24, 30}, 1.0, PANEL, BOTTOM_TASKBAR, {8, 43}},
        {"margin at scale 1.5", {0, 5, 24, 30}, 1.5, PANEL, BOTTOM_TASKBAR, {12, 47}},
        {"margin at scale 2.0", {0, 5, 24, 30}, 2.0, PANEL, BOTTOM_TASKBAR, {16, 51}},
        {"upper bounds at scale 1.5", BOTTOM_TRAY, 1.5, {570, 810}, BOTTOM_TASKBAR, {1338, 218}},
        // The lower bound 108 exceeds the upper bound 100: the work area's top edge wins.
        {"work area 500 high", {1800, 605, 24, 30}, 1.0, PANEL, {0, 100, 1920, 500}, {1532, 100}},
        {"work area 550 high", {1800, 655, 24, 30}, 1.0, PANEL, {0, 100, 1920, 550}, {1532, 102}},
        {"panel wider than the work area",
         {100, 605, 24, 30},
         1.0,
         PANEL,
         {50, 100, 300, 500},
         {50, 100}},
        {"monitor left of the primary",
         {-120, 1045, 24, 30},
         1.0,
         PANEL,
         {-1920, 0, 1920, 1040},
         {-388, 492}},
        {"monitor above the primary",
         {1800, -35, 24, 30},
         1.0,
         PANEL,
         {0, -1080, 1920, 1040},
         {1532, -588}},
        {"half pixel rounds up", {1000, 5, 25, 30}, 1.0, PANEL, BOTTOM_TASKBAR, {823, 43}},
        {"negative half pixel rounds away from zero",
         {-1000, 5, 25, 30},
         1.0,
         PANEL,
         {-1920, 0, 1920, 1040},
         {-1178, 43}},
        // Without a monitor only the lower bounds limit the panel, and the icon counts as
        // being in the upper half.
        {"fallback work area", BOTTOM_TRAY, 1.0, PANEL, {0, 0, LARGEST, LARGEST}, {1622, 1083}},
        {"fallback work area, icon off screen",
         {-500, -500, 24, 30},
         1.0,
         PANEL,
         {0, 0, LARGEST, LARGEST},
         {8, 8}},
    };
    // More traced cases: an icon top at the middle of 520 goes below, to 540 + 8 = 548; at 521 it
    // goes above, to 521 - 100 - 8 = 413. A half pixel, 1012.5 - 190 = 822.5, rounds to 823. At
    // scale 1.5 the margin is 12, so 5 + 30 + 12 = 47.
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const shell::PhysicalPosition placed = place_panel(c.tray, c.scale, c.panel, c.work_area);
        EXPECT_EQ(placed.x, c.expected.x);
        EXPECT_EQ(placed.y, c.expected.y);
    }
}

// Arguments in order: position, size, work-area position, work-area size, scale; the name is
// always "screen".
[[nodiscard]] shell::Monitor monitor(shell::PhysicalPosition position, shell::PhysicalSize size,
                                     shell::PhysicalPosition work_position,
                                     shell::PhysicalSize work_size, double scale = 1.0) {
    return {"screen", position, size, work_position, work_size, scale};
}

// 1920 x 1080 with the taskbar at the bottom.
const shell::Monitor PRIMARY = monitor({0, 0}, {1920, 1080}, {0, 0}, {1920, 1040});
// Left of the primary, with its taskbar on the left.
const shell::Monitor LEFT = monitor({-1920, 0}, {1920, 1080}, {-1880, 0}, {1880, 1080});
// A 1.5-scale monitor, used to see the margin grow with the scale.
const shell::Monitor SCALED = monitor({0, 0}, {2880, 1620}, {0, 0}, {2880, 1560}, 1.5);

// The defaults give the plain case: the single PRIMARY monitor as primary, the icon at
// BOTTOM_TRAY, no failing operations and a tray icon created.
struct Desktop {
    std::vector<shell::Monitor> monitors{PRIMARY};
    // An index into monitors; nullopt means the backend reports no primary monitor.
    std::optional<std::size_t> primary = 0;
    std::optional<shell::Rect> tray_rect = BOTTOM_TRAY;
    std::vector<std::string> failing;  // backend operations that fail
    bool create_tray = true;
};

[[nodiscard]] TrayAppOptions on_desktop(Desktop desktop) {
    TrayAppOptions options;
    options.create_tray = desktop.create_tray;
    // desktop is captured by value, so the backend can be prepared after on_desktop has returned.
    options.prepare_backend = [desktop](shell::memory::MemoryBackend& backend) {
        backend.set_monitors(desktop.monitors);
        backend.set_primary(desktop.primary);
        backend.set_tray_rect(desktop.tray_rect);
    };
    return options;
}

[[nodiscard]] shell::memory::WindowRecord panel_record(const TrayApp& tray_app) {
    // flush applies the pending window changes, so the record reflects what toggle_panel asked
    // for.
    EXPECT_TRUE(tray_app.backend().flush());
    return tray_app.backend().window("panel").value();
}

// Traced cases: on the left monitor the work area starts at -1880, so x -2078 is raised to -1880 +
// 8 = -1872, and y is 1045 - 540 - 8 = 497, below the cap of 532. An icon at x 5000 on no monitor,
// with no primary, gives 5012 - 190 = 4822 in the fallback. Without a tray rectangle, 1540 and 540
// are 1920 - 380 and 1080 - 540.
TEST(PanelToggle, OpensThePanelPlacedOnTheIconsMonitor) {
    const struct {
        std::string name;
        Desktop desktop;
        shell::PhysicalPosition expected;
    } cases[] = {
        {"icon on the primary monitor", {}, {1532, 492}},
        {"icon on the left monitor uses its work area",
         {{PRIMARY, LEFT}, 0, shell::Rect{-1900, 1045, 24, 30}, {}, true},
         {-1872, 497}},
        {"icon on no monitor uses the primary",
         {{LEFT, PRIMARY}, 1, shell::Rect{5000, 1045, 24, 30}, {}, true},
         {1532, 492}},
        {"no monitor at the icon and no primary uses the fallback",
         {{PRIMARY}, std::nullopt, shell::Rect{5000, 1045, 24, 30}, {}, true},
         {4822, 1083}},
        {"no monitor at all", {{}, std::nullopt, BOTTOM_TRAY, {}, true}, {1622, 1083}},
        {"failing monitor queries use the fallback",
         {{PRIMARY}, 0, BOTTOM_TRAY, {"monitors", "primary_monitor"}, true},
         {1622, 1083}},
        {"scale factor query failing gives a margin of 8",
         {{SCALED}, 0, shell::Rect{0, 5, 24, 30}, {"window_scale_factor"}, true},
         {8, 43}},
        {"scale 1.5 gives a margin of 12",
         {{SCALED}, 0, shell::Rect{0, 5, 24, 30}, {}, true},
         {12, 47}},
        // The positioner puts the panel's corner at the whole monitor's, over the taskbar.
        {"no tray rectangle", {{PRIMARY}, 0, std::nullopt, {}, true}, {1540, 540}},
        {"no tray icon", {{PRIMARY}, 0, BOTTOM_TRAY, {}, false}, {1540, 540}},
        {"tray rectangle query failing",
         {{PRIMARY}, 0, BOTTOM_TRAY, {"tray_rect"}, true},
         {1540, 540}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayApp tray_app(on_desktop(c.desktop));
        // Failures are registered after the TrayApp is built and before the toggle, so they apply
        // to the calls the toggle makes.
        for (const std::string& operation : c.desktop.failing) {
            tray_app.backend().fail(operation, "refused");
        }
        toggle_panel(tray_app.app(), tray_app.clock());
        const shell::memory::WindowRecord panel = panel_record(tray_app);
        EXPECT_EQ(panel.position, c.expected);
        EXPECT_TRUE(panel.visible);
        EXPECT_TRUE(panel.focused);
    }
}

TEST(PanelToggle, OpensUnmovedWhenTheOuterSizeCannotBeRead) {
    TrayApp tray_app(on_desktop({}));
    // Without the outer size no position is set at all: the record keeps (0, 0) and
    // set_window_position is never called, yet the panel still shows and takes focus.
    tray_app.backend().fail("window_outer_size", "refused");
    toggle_panel(tray_app.app(), tray_app.clock());
    const shell::memory::WindowRecord panel = panel_record(tray_app);
    EXPECT_EQ(panel.position, (shell::PhysicalPosition{0, 0}));
    EXPECT_EQ(tray_app.count("set_window_position"), 0u);
    EXPECT_TRUE(panel.visible);
    EXPECT_TRUE(panel.focused);
}

// A hide by toggling must leave panel_hidden_at empty, so the third toggle reopens at once instead
// of being held off.
TEST(PanelToggle, HidesAVisiblePanelWithoutStartingTheGuard) {
    TrayApp tray_app(on_desktop({}));
    toggle_panel(tray_app.app(), tray_app.clock());
    toggle_panel(tray_app.app(), tray_app.clock());
    EXPECT_FALSE(panel_record(tray_app).visible);
    {
        // panel_hidden_at is read under its mutex, as the other code reading it is expected to do.
        std::lock_guard lock(tray_app.ui().panel_hidden_at_mutex);
        EXPECT_FALSE(tray_app.ui().panel_hidden_at.has_value());
    }
    toggle_panel(tray_app.app(), tray_app.clock());
    EXPECT_TRUE(panel_record(tray_app).visible);
}

TEST(PanelToggle, StaysClosedForLessThan250MillisecondsAfterAHideOnFocusLoss) {
    using namespace std::chrono_literals;
    const struct {
        std::chrono::milliseconds after;
        bool opens;
    } cases[] = {{0ms, false}, {249ms, false}, {250ms, true}, {5000ms, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.count());
        TrayApp tray_app(on_desktop({}));
        toggle_panel(tray_app.app(), tray_app.clock());
        tray_app.backend().fire_window_event("panel", {shell::WindowEventKind::focus_lost});
        EXPECT_FALSE(panel_record(tray_app).visible);
        // The app's clock, which toggle_panel also reads, moves on by the case's delay before the
        // second toggle.
        tray_app.clock().sleep_for(c.after);
        toggle_panel(tray_app.app(), tray_app.clock());
        EXPECT_EQ(panel_record(tray_app).visible, c.opens);
    }
}

TEST(PanelBlur, OnlyFocusLossHidesThePanel) {
    using shell::WindowEventKind;
    // Every kind listed here is one other than focus_lost; each must leave the panel visible and
    // panel_hidden_at empty.
    for (WindowEventKind kind :
         {WindowEventKind::focus_gained, WindowEventKind::moved, WindowEventKind::resized,
          WindowEventKind::close_requested, WindowEventKind::scale_factor_changed,
          WindowEventKind::theme_changed, WindowEventKind::files_dropped}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TrayApp tray_app(on_desktop({}));
        toggle_panel(tray_app.app(), tray_app.clock());
        tray_app.backend().fire_window_event("panel", {kind});
        EXPECT_TRUE(panel_record(tray_app).visible);
        std::lock_guard lock(tray_app.ui().panel_hidden_at_mutex);
        EXPECT_FALSE(tray_app.ui().panel_hidden_at.has_value());
    }
}

TEST(PanelBlur, StoresTheInstantEvenWithoutThePanelWindow) {
    using namespace std::chrono_literals;
    TrayAppOptions options = on_desktop({});
    // Removing the panel from the context means the app has no panel window, yet the blur handler
    // must still record the instant.
    options.adjust_context = [](shell::Context& context) {
        std::erase_if(context.windows,
                      [](const shell::WindowConfig& w) { return w.label == "panel"; });
    };
    TrayApp tray_app(std::move(options));
    ASSERT_FALSE(tray_app.app().window("panel"));
    // The clock moves past its starting point, so the stored instant differs from a default
    // TimePoint, as the last check confirms.
    tray_app.clock().sleep_for(1234ms);
    hide_panel_on_blur(tray_app.app(), {shell::WindowEventKind::focus_lost}, tray_app.clock());
    std::lock_guard lock(tray_app.ui().panel_hidden_at_mutex);
    EXPECT_EQ(tray_app.ui().panel_hidden_at, tray_app.clock().now());
    EXPECT_GT(tray_app.clock().now(), Clock::TimePoint{});
}

}  // namespace
