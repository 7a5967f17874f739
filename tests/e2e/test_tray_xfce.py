#!/usr/bin/python3
"""The tray icon in a real StatusNotifierItem host: xfce4-panel's notification area, which also
takes XEmbed icons. The icon shows as an item, a left click opens the panel at the click, a
right click shows the host's own drawing of the menu, the icon comes back once after the panel
restarts, and "Quit quillory" in the host's menu ends the program."""

import unittest

from program import wait_for_exit
from scenario import Scenario
from sni import Bus, Monitor, entry_texts
from tray import (TRAY_YELLOW, bottom_strip, colour_box, icons_shown, item_names, panel_window,
                  wait_for_panel_at_click)
from xsession import Rect, XSession, wait_until

MENU = [("Starting…", False), ("Stop everything", False), "separator", ("Open quillory…", True),
        "separator", ("Quit quillory", True)]


class RealHost(Scenario):
    @classmethod
    def make_session(cls) -> XSession:
        return XSession(tray="xfce4-panel")

    def icon_on_screen(self) -> Rect:
        return wait_until(lambda: colour_box(self.session, bottom_strip(self.session), TRAY_YELLOW),
                          what="the icon in the panel")

    def host_menu(self, program):
        """The host's popup menu, while it shows. The notification area runs in a process of
        its own, beside the panel's."""
        for window in self.session.descendants(self.session.root.id):
            info = self.session.window_info(window)
            if (info and info.mapped and self.session.property(window, "_NET_WM_PID")
                    not in (None, [program.process.pid]) and "_NET_WM_WINDOW_TYPE_POPUP_MENU"
                    in self.session.atom_names(window, "_NET_WM_WINDOW_TYPE")):
                return info
        return None

    def test_icon_click_menu_restart_and_quit(self):
        bus = Bus(self.session.bus_address)
        self.addCleanup(bus.close)
        # The status stays "Starting…", so that the menu's first entry is known.
        answers = self.root / "answers.json"
        answers.write_text('{"/status": {"text": "", "hold": true}}')
        # The host reads the menu when the item registers and follows its changes after.
        monitor = Monitor(self.session.bus_address)
        self.addCleanup(monitor.close)
        program = self.start(QUILLOD_TEST_ANSWERS=str(answers))

        wait_until(lambda: icons_shown(bus, program) == (0, 1)
                   and any(name in service for name in item_names(bus, program)
                           for service in bus.watcher_items()),
                   what="the item, registered with the panel's watcher")
        icon = self.icon_on_screen()
        self.screenshot("tray-xfce", bottom_strip(self.session))

        with self.subTest("a left click opens the panel at the click"):
            panel = panel_window(program)
            self.session.click(*icon.centre)
            wait_for_panel_at_click(program, panel, icon.centre)
            self.session.key("Escape")

        with self.subTest("a right click shows the six entries"):
            self.session.click(*icon.centre, button=3)
            menu = wait_until(lambda: self.host_menu(program), what="the panel's menu")
            self.assertIsNone(program.open_menu(), "the program opened a menu of its own")
            layouts = monitor.layouts_from(bus.owner(item_names(bus, program)[0]))
            self.assertTrue(layouts, "the host never asked for the menu")
            _, (_, _, children) = layouts[-1]
            self.assertEqual(entry_texts([(c[0], c[1]) for c in children]), MENU)
            self.screenshot("tray-xfce-menu", Rect(0, menu.rect.y, menu.rect.width + 40,
                                                   self.session.height - menu.rect.y))
            self.session.key("Escape")
            wait_until(lambda: self.host_menu(program) is None, what="the menu to close")

        with self.subTest("the panel restarted: the icon comes back once"):
            self.session.stop_tray()
            wait_until(lambda: icons_shown(bus, program) == (0, 0) or icons_shown(bus, program)
                       == (1, 0), what="the item gone with the watcher")
            self.session.start_tray("xfce4-panel")
            wait_until(lambda: icons_shown(bus, program) == (0, 1)
                       and bus.watcher_items(), what="the item with the new watcher")
            self.assertEqual(len(bus.watcher_items()), 1, bus.watcher_items())
            icon = self.icon_on_screen()

        # "Quit quillory" is the last entry.
        self.session.click(*icon.centre, button=3)
        wait_until(lambda: self.host_menu(program), what="the panel's menu")
        self.session.key("Up", "Return")
        self.assertEqual(wait_for_exit(program.process, 10), 0)


if __name__ == "__main__":
    unittest.main()
