#!/usr/bin/python3
"""The agent's pointer: the daemon's demo shows the overlay over the whole screen, drawn by its
page, without taking the focus or the clicks from the user, and hides it again."""

import time
import unittest

from scenario import Scenario
from xsession import Rect, wait_until

# The demo's hand moves to (640, 360) and drags to (960, 540).
DEMO_AREA = Rect(560, 300, 520, 320)


class Pointer(Scenario):
    def test_demo_shows_the_overlay_without_taking_focus_or_clicks(self):
        # Much slower than the default, so that there is time to look while the overlay shows,
        # and for the first frame of the full-screen page on a loaded machine: 12 s from "show"
        # to "hide".
        program = self.start(QUILLOD_TEST_DEMO_STEP_MS="2000")
        windows = program.wait_for_windows()
        other = self.session.open_window("the user's work", 100, 100)
        program.wait_for_request("GET /pointer HTTP/1.1")
        desktop = self.session.colours(DEMO_AREA)
        self.assertFalse(program.mapped(windows.pointer), "the overlay shows before the demo")

        program.call_daemon("POST", "/pointer/demo")
        wait_until(lambda: program.mapped(windows.pointer), timeout=5,
                   what="the overlay to show")
        shown = time.monotonic()
        overlay = program.info(windows.pointer)
        self.assertEqual(overlay.rect, Rect(0, 0, 1920, 1080))
        self.assertTrue(overlay.override_redirect)
        self.assertTrue(self.session.has_focus(other), "the overlay took the focus")

        # The first frame of the full-screen page takes up to seconds on a busy machine; it must
        # come while the overlay shows.
        def drawn():
            self.assertTrue(program.mapped(windows.pointer),
                            "the overlay's page drew nothing where the hand goes while it showed")
            return len(self.session.colours(DEMO_AREA) - desktop) > 10
        wait_until(drawn, timeout=12, what="the overlay's page to draw the hand")
        # By then the hand has moved, clicked, dragged and begun to type.
        time.sleep(max(0.0, shown + 8.6 - time.monotonic()))
        self.screenshot("pointer-demo")
        self.assertTrue(self.session.has_focus(other), "the overlay took the focus")

        # A click on the tray icon goes through the overlay: the panel opens.
        self.assertTrue(program.info(windows.pointer).rect.contains(
            program.tray_icon_rect(windows)))
        program.click_tray_icon(windows)
        wait_until(lambda: program.mapped(windows.panel), timeout=5,
                   what="the panel to open through the overlay")

        wait_until(lambda: not program.mapped(windows.pointer), timeout=12,
                   what="the overlay to hide after the demo")


if __name__ == "__main__":
    unittest.main()
