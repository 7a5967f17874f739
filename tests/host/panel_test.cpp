#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "panel_placement.h"

namespace {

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
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const shell::PhysicalPosition placed = place_panel(c.tray, c.scale, c.panel, c.work_area);
        EXPECT_EQ(placed.x, c.expected.x);
        EXPECT_EQ(placed.y, c.expected.y);
    }
}

}  // namespace
