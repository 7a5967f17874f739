#!/usr/bin/python3
"""quillory on a Wayland desktop, through Xwayland: sway, headless, with a Wayland-native window
of the user's beneath the overlay. The overlay must leave the keyboard where it is, whatever
the compositor does with X windows that want the focus."""

import unittest

from program import POINTER_TITLE, Quillory
from scenario import Scenario
from sway_session import SwaySession, missing_tools
from xsession import Rect, wait_until

# The demo's hand moves to (640, 360) and drags to (960, 540).
DEMO_AREA = Rect(560, 300, 520, 320)
TYPED = "typed while the hand moves"


def own_window(program: Quillory, title: str) -> int | None:
    """The program's window of that title (its group leader, which has no type, left out)."""
    session = program.session
    for window in program.own_windows():
        if (session.property(window, "_NET_WM_NAME") == title
                and session.property(window, "_NET_WM_WINDOW_TYPE") is not None):
            return window
    return None


class Wayland(Scenario):
    session: SwaySession

    @classmethod
    def make_session(cls) -> SwaySession:
        if missing := missing_tools():
            raise AssertionError(f"missing {', '.join(missing)}; scripts/deps installs them")
        return SwaySession()

    def test_keys_reach_the_wayland_window_beneath_the_overlay(self):
        # 12 s from "show" to "hide", time enough for a first frame on a loaded machine.
        program = self.start(QUILLOD_TEST_DEMO_STEP_MS="2000")
        overlay = wait_until(lambda: own_window(program, POINTER_TITLE), timeout=20,
                             what="the overlay window")
        work = self.session.open_wayland_window()
        keyboard = self.session.keyboard()
        wait_until(work.has_focus, what="the Wayland window to get the keyboard focus")
        program.wait_for_request("GET /pointer HTTP/1.1")
        desktop = self.session.shown_colours(DEMO_AREA)
        before = len(work.said())

        program.call_daemon("POST", "/pointer/demo")
        wait_until(lambda: program.mapped(overlay), timeout=5, what="the overlay to show")
        self.assertTrue(program.info(overlay).override_redirect)

        # Once the compositor shows the hand, it has mapped the overlay's surface and decided
        # where the keyboard goes.
        def drawn():
            self.assertTrue(program.mapped(overlay),
                            "the compositor showed no hand where it goes while the overlay showed")
            return len(self.session.shown_colours(DEMO_AREA) - desktop) > 10
        wait_until(drawn, timeout=12, what="the compositor to show the hand over the window")

        keyboard.type(TYPED)

        def received():
            if work.text() != TYPED:
                return False
            self.assertTrue(program.mapped(overlay), "the overlay hid before the keys arrived")
            return True
        wait_until(received, timeout=10,
                   what="the keys typed to reach the Wayland window beneath the overlay")
        # Up to the keys, the window never lost the focus (it loses it when the virtual keyboard
        # goes, after typing).
        during = work.said()[before:]
        first_key = next(i for i, line in enumerate(during) if line.startswith("text "))
        self.assertNotIn("focus-out", during[:first_key],
                         "the overlay took the keyboard focus while it showed")
        self.screenshot("wayland-overlay")

        wait_until(lambda: not program.mapped(overlay), timeout=20,
                   what="the overlay to hide after the demo")


if __name__ == "__main__":
    unittest.main()
