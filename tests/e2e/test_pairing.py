#!/usr/bin/python3
"""Pairing from the panel, and what the user sees of the status afterwards: the panel's tabs,
the tray's tooltip, what agents run now, and the tray picture while the screen is shared."""

import unittest

from program import Quillory, Windows
from scenario import BLUE, GREEN, Scenario
from xsession import Rect, WindowInfo, wait_until

RED = (0xFF, 0x45, 0x3A)  # the danger button "Stop everything"
ALERT = (255, 84, 62)  # the tray picture while an agent sees or controls the screen


class Pairing(Scenario):
    def tooltip(self, program: Quillory, windows: Windows) -> WindowInfo:
        """Hovers the tray icon until its tooltip shows; gives the tooltip's window."""
        self.session.move_pointer(*program.tray_icon_rect(windows).centre)
        return wait_until(lambda: program.shown("TOOLTIP"), timeout=5,
                          what="the tray icon's tooltip")

    def leave_tray(self, tip: WindowInfo):
        self.session.move_pointer(960, 200)
        wait_until(lambda: not (info := self.session.window_info(tip.id)) or not info.mapped,
                   what="the tooltip to go")

    def test_pairing_with_a_typed_code(self):
        program = self.start()
        windows = program.wait_for_windows()
        program.wait_for_request("GET /status HTTP/1.1")
        program.wait_for_status_polls(1)

        before = self.tooltip(program, windows)
        self.screenshot("tooltip-unpaired", before.rect)
        self.leave_tray(before)

        program.click_tray_icon(windows)
        wait_until(lambda: self.session.has_focus(windows.panel), what="the panel's focus")
        panel = program.wait_for_panel_drawn(windows)
        wait_until(lambda: BLUE in self.session.colours(panel), timeout=5,
                   what="the panel's pairing view")
        self.assertNotIn(GREEN, self.session.colours(panel))
        self.screenshot("panel-pairing", panel)

        # The pairing view opens with the keyboard in its code field.
        self.pair_in_panel(program, panel, "  abc123 ")

        after = self.tooltip(program, windows)
        self.screenshot("tooltip-paired", after.rect)
        self.assertGreater(after.rect.width, before.rect.width,
                           "the tooltip kept its text after pairing")
        self.leave_tray(after)
        self.assertTrue(program.mapped(windows.panel))

        # An agent starts something: the panel lists it with the stop button.
        self.assertNotIn(RED, self.session.colours(panel))
        program.call_daemon("POST", "/test/activity",
                            {"kind": "command", "what": "npm test", "who": "Test agent"})
        wait_until(lambda: RED in self.session.colours(panel), timeout=5,
                   what="the panel to show the stop button")
        self.screenshot("panel-paired-activity", panel)

        # Once paired the keyboard is on the first tab, Now; the next one is History.
        self.session.key("Tab", "Return")
        program.wait_for_request("GET /history?limit=300 HTTP/1.1")

        # Sharing the screen turns the tray picture red-orange.
        icon = program.tray_icon_rect(windows)
        self.assertNotIn(ALERT, self.session.colours(icon))
        program.call_daemon("POST", "/test/activity",
                            {"kind": "screen", "what": "Shares the screen", "who": "Test agent"})
        wait_until(lambda: ALERT in self.session.colours(icon), timeout=5,
                   what="the tray's alert picture")
        self.screenshot("tray-sharing", Rect(icon.x - 8, icon.y - 4, icon.width + 16,
                                             icon.height + 8))


if __name__ == "__main__":
    unittest.main()
