#!/usr/bin/python3
"""The tray icon in mate-panel's notification area, at the right end of a panel along the top
edge. The notification area is a StatusNotifierItem host that tells the item of a click with a
point of its own kind, not the screen point: a left click on the icon opens the panel below the
icon all the same, inside the work area."""

import unittest

from scenario import Scenario
from sni import Bus
from test_panel import PANEL_SIZE
from tray import (TRAY_YELLOW, colour_box, icons_shown, item_names, panel_window,
                  wait_for_panel_at_click)
from xsession import Rect, XSession, wait_until


class MatePanel(Scenario):
    @classmethod
    def make_session(cls) -> XSession:
        return XSession(tray="mate-panel")

    def top_strip(self) -> Rect:
        work = self.session.work_area()
        return Rect(0, 0, self.session.width, work.y)

    def test_left_click_opens_the_panel_below_the_icon(self):
        bus = Bus(self.session.bus_address)
        self.addCleanup(bus.close)
        program = self.start()
        wait_until(lambda: icons_shown(bus, program) == (0, 1)
                   and any(name in service for name in item_names(bus, program)
                           for service in bus.watcher_items()),
                   what="the item, registered with the notification area's watcher")
        work = self.session.work_area()
        self.assertGreater(work.y, 0, "the panel's strut at the top")
        icon = wait_until(lambda: colour_box(self.session, self.top_strip(), TRAY_YELLOW),
                          what="the icon in the panel")
        self.assertGreater(icon.x, self.session.width // 2, "the icon at the right end")
        self.screenshot("tray-mate", self.top_strip())

        panel = panel_window(program)
        self.session.click(*icon.centre)
        opened = wait_for_panel_at_click(program, panel, icon.centre)
        self.assertEqual((opened.width, opened.height), PANEL_SIZE)
        self.assertTrue(work.contains(opened), opened)
        self.assertGreater(opened.y, icon.y + icon.height, "the panel below the icon")
        self.assertLessEqual(abs(opened.x + opened.width - (work.x + work.width)), 8,
                             "the panel at the right edge, under the icon")


if __name__ == "__main__":
    unittest.main()
