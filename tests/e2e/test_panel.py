#!/usr/bin/python3
"""The panel as a flyout at the tray icon: where it opens, the focus, and how it closes, with
the tray at the bottom of the screen and at the top."""

import json
import unittest

from program import Quillory, Windows
from scenario import Scenario
from xsession import Rect, wait_until

STATUS = "GET /status HTTP/1.1"
PANEL_SIZE = (380, 540)


def round_half_away(value: float) -> int:
    return int(value + 0.5) if value >= 0 else -int(-value + 0.5)


def expected_panel_origin(icon: Rect, work: Rect, scale: int = 1) -> tuple[int, int]:
    """Where the panel belongs for the icon's rectangle and the work area, in screen pixels."""
    width, height = PANEL_SIZE[0] * scale, PANEL_SIZE[1] * scale
    margin = 8 * scale
    x0 = icon.x + icon.width / 2 - width / 2
    if work.y + work.height / 2 < icon.y:
        y0 = icon.y - height - margin
    else:
        y0 = icon.y + icon.height + margin
    x_hi = max(work.x + work.width - width - margin, work.x)
    y_hi = max(work.y + work.height - height - margin, work.y)
    x = min(x_hi, max(x0, work.x + margin))
    y = min(y_hi, max(y0, work.y + margin))
    return round_half_away(x), round_half_away(y)


class PanelAtBottomTray(Scenario):
    tray_edge = "bottom"

    def start_with_held_status(self) -> Quillory:
        # The daemon takes every status request and never answers it, so the poller stays in
        # its first request and each new status request in the log is the panel page's own.
        answers = self.root / "answers.json"
        answers.write_text(json.dumps({"/status": {"text": "", "hold": True}}))
        return self.start(QUILLOD_TEST_ANSWERS=str(answers))

    def open_panel(self, program: Quillory, windows: Windows):
        program.click_tray_icon(windows)
        wait_until(lambda: program.mapped(windows.panel), what="the panel to open")
        wait_until(lambda: self.session.has_focus(windows.panel),
                   what="the panel to get the focus")

    def test_panel_opens_at_the_icon_and_closes_like_a_flyout(self):
        program = self.start_with_held_status()
        windows = program.wait_for_windows()
        other = self.session.open_window("the user's work", 200, 200)

        # Left click on the icon: the panel, not the menu.
        self.open_panel(program, windows)
        self.assertIsNone(program.open_menu(), "a left click opened the tray menu")
        icon = program.tray_icon_rect(windows)
        work = self.session.work_area()
        panel = program.info(windows.panel).rect
        with self.subTest("placed next to the icon inside the work area", icon=icon, work=work):
            self.assertEqual((panel.width, panel.height), PANEL_SIZE)
            self.assertEqual((panel.x, panel.y), expected_panel_origin(icon, work))
            self.assertTrue(work.contains(panel), panel)
        with self.subTest("kept above other windows, without a taskbar entry"):
            state = self.session.atom_names(windows.panel, "_NET_WM_STATE")
            self.assertIn("_NET_WM_STATE_ABOVE", state)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        program.wait_for_panel_drawn(windows)
        self.screenshot(f"panel-starting-{self.tray_edge}", panel)

        # A click elsewhere hands the focus to the other window and closes the panel.
        self.session.click(*self.session.window_info(other).rect.centre)
        self.assert_stays_closed(program, windows.panel, 0.8)
        self.assertTrue(self.session.has_focus(other))

        # Opened again, the page asks for the status as it gains the focus.
        asked = program.requests().count(STATUS)
        self.open_panel(program, windows)
        wait_until(lambda: program.requests().count(STATUS) > asked, timeout=5,
                   what="the panel page's status request")
        self.assertEqual((program.info(windows.panel).rect.x, program.info(windows.panel).rect.y),
                         expected_panel_origin(program.tray_icon_rect(windows),
                                               self.session.work_area()))

        # A click on the icon while the panel is open leaves it closed.
        program.click_tray_icon(windows)
        self.assert_stays_closed(program, windows.panel, 0.8)

    def test_open_in_the_tray_menu_opens_the_panel(self):
        program = self.start()
        windows = program.wait_for_windows()
        program.click_tray_icon(windows, button=3)
        wait_until(program.open_menu, timeout=5, what="the tray menu")
        # "Open quillory…" is the last item but one.
        self.session.key("Up", "Up", "Return")
        wait_until(lambda: program.mapped(windows.panel), what="the panel to open")
        wait_until(lambda: self.session.has_focus(windows.panel),
                   what="the panel to get the focus")
        panel = program.info(windows.panel).rect
        self.assertEqual((panel.x, panel.y), expected_panel_origin(
            program.tray_icon_rect(windows), self.session.work_area()))


class PanelAtTopTray(PanelAtBottomTray):
    tray_edge = "top"


if __name__ == "__main__":
    unittest.main()
