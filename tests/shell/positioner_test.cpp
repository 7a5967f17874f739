/*
 * Tests bottom_right_position, the calculation that puts a window's bottom-right corner on a
 * monitor's full bottom-right corner. It also tests the positioner service, which applies that
 * calculation to a window on its current monitor through a RunningApp. A failed move leaves the
 * window where it was, and an app without the service registered reports that it is missing.
 */
#include "core/positioner.h"

#include <gtest/gtest.h>

#include "running_app.h"

namespace {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell_test::RunningApp;

TEST(BottomRight, MeetsTheWholeMonitorsCorner) {
    struct Case {
        const char* name;
        Monitor monitor;
        PhysicalSize size;
        PhysicalPosition expected;
    };
    // The result is the monitor's position plus its size minus the window's size: for b, 1920 +
    // 2560 - 760 = 3720 and -200 + 1440 - 1080 = 160. The work area is ignored; case a gives 540,
    // not 1040 - 540 = 500.
    const Case cases[] = {
        {"primary", {"a", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1}, {380, 540}, {1540, 540}},
        {"right of the primary, raised",
         {"b", {1920, -200}, {2560, 1440}, {}, {}, 2},
         {760, 1080},
         {3720, 160}},
        {"left of the primary",
         {"c", {-1280, 0}, {1280, 1024}, {}, {}, 1},
         {100, 100},
         {-100, 924}},
        {"window larger than the monitor",
         {"d", {0, 0}, {800, 600}, {}, {}, 1},
         {1000, 700},
         {-200, -100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::core::bottom_right_position(c.monitor, c.size), c.expected);
    }
}

class PositionerTest : public ::testing::Test {
  protected:
    RunningApp running{shell_test::test_context(),
                       [](shell::Builder& builder) { builder.register_positioner(); }};
};

TEST_F(PositionerTest, MovesToTheCornerOfTheWindowsCurrentMonitor) {
    const shell::Window panel = running.window("panel");
    // (2500, 100) lies on the right monitor, so the corner is worked out from that monitor's
    // position and size.
    ASSERT_TRUE(panel.set_position({2500, 100}));  // on the right monitor
    ASSERT_TRUE(running.app().positioner().move_to_bottom_right(panel));
    running.backend().flush();
    EXPECT_EQ(running.backend().window("panel")->position,
              (PhysicalPosition{1920 + 2560 - 380, -200 + 1440 - 540}));
}

TEST_F(PositionerTest, NoMonitorOrNoSizeIsAnErrorAndTheWindowStays) {
    const shell::Window panel = running.window("panel");
    // (-5000, -5000) lies on no monitor.
    ASSERT_TRUE(panel.set_position({-5000, -5000}));
    auto moved = running.app().positioner().move_to_bottom_right(panel);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), "there is no monitor under window `panel`");

    ASSERT_TRUE(panel.set_position({10, 10}));
    // The injected failure of window_outer_size comes back with its text unchanged as the error.
    running.backend().fail("window_outer_size", "size unknown");
    EXPECT_EQ(running.app().positioner().move_to_bottom_right(panel).error(), "size unknown");
    running.backend().flush();
    // After both failures the panel is still where it was last set.
    EXPECT_EQ(running.backend().window("panel")->position, (PhysicalPosition{10, 10}));
}

TEST(Positioner, UnregisteredServiceSaysSo) {
    // A default RunningApp registers no positioner.
    RunningApp running;
    EXPECT_EQ(running.app().positioner().move_to_bottom_right(running.window("panel")).error(),
              "the window-positioning service is not registered");
}

}  // namespace
