#!/usr/bin/python3
"""The panel opened by a tray host carries the time of the user's click, under a window
manager that prevents focus stealing: xfwm4, which lets a window that maps have the focus only
when the time that it carries is no older than the user's last action in the focused window. A
host tells the program of a left click on the icon over the bus without a time, and of a click
on "Open quillory…" in its drawing of the menu with the click's time. Opened either way, the
panel carries a time no older than the click, has the focus, and a click elsewhere closes it.
The host is scripted, so that the test knows the time of the host's click."""

import unittest

from scenario import Scenario
from sni import Bus, Item, ScriptedWatcher, entry_texts
from tray import panel_window
from xsession import XSession, wait_until


class FocusStealingPrevented(Scenario):
    @classmethod
    def make_session(cls) -> XSession:
        return XSession(tray=None, window_manager="xfwm4")

    def user_time(self, window: int) -> int | None:
        """The time of the user's last action in the window, as its window manager reads it."""
        holder = (self.session.property(window, "_NET_WM_USER_TIME_WINDOW") or [window])[0]
        value = self.session.property(holder, "_NET_WM_USER_TIME")
        return value[0] if value else None

    def test_panel_opened_by_the_host_has_the_click_time_and_the_focus(self):
        bus = Bus(self.session.bus_address)
        self.addCleanup(bus.close)
        watcher = ScriptedWatcher(self.session.bus_address, host=True)
        self.addCleanup(watcher.close)
        program = self.start()
        item = Item(bus, wait_until(lambda: next(iter(watcher.registered()), None),
                                    what="the item to register with the watcher"))
        panel = panel_window(program)
        entries = item.menu_entries()
        [open_entry] = [entry for entry, text in zip(entries, entry_texts(entries))
                        if text == ("Open quillory…", True)]
        # The user's work, which the user clicks last before each opening: a window that says
        # when its user acted last, as GTK's windows do. xfwm4 weighs the times only between
        # windows of one layer: this one is kept above others, as the panel is (a video call,
        # say).
        other = self.session.open_gtk_window("the user's work", 200, 200, above=True)

        def from_the_icon(clicked: int):
            self.session.move_pointer(1500, 1000)
            item.call("Activate", "(ii)", 0, 0)

        def from_the_menu(clicked: int):
            item.click(open_entry[0], clicked)

        # Each opening after the first finds the panel with an older time of the user's: that
        # of the click on its header, which GTK notes on the panel. The host's menu gives the
        # click's time, which the panel carries as it is; an activation gives none, and the
        # panel carries the X server's time when it came.
        for how, open_panel, exact in (("a left click on the icon", from_the_icon, False),
                                       ("Open quillory… in the host's menu", from_the_menu, True),
                                       ("a left click on the icon again", from_the_icon, False)):
            with self.subTest(how):
                self.session.click(*self.session.window_info(other).rect.centre)
                wait_until(lambda: self.session.has_focus(other),
                           what="the other window to get the focus")
                # The host's click, after the user's last one in the other window.
                clicked = self.session.server_time()
                open_panel(clicked)
                wait_until(lambda: program.mapped(panel), what="the panel to open")
                shown_at = self.user_time(panel)
                self.assertIsNotNone(shown_at, "the panel carries no time")
                self.assertGreaterEqual(shown_at, clicked, "the panel carries an older time")
                if exact:
                    self.assertEqual(shown_at, clicked, "not the host's time")
                wait_until(lambda: self.session.has_focus(panel),
                           what="the panel to get the focus")
                opened = program.info(panel).rect
                self.session.click(opened.x + opened.width // 2, opened.y + 12)
                self.session.click(*self.session.window_info(other).rect.centre)
                self.assert_stays_closed(program, panel, 0.5)
                self.assertTrue(self.session.has_focus(other))


if __name__ == "__main__":
    unittest.main()
