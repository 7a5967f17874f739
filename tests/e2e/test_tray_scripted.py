#!/usr/bin/python3
"""The tray icon as a StatusNotifierItem, seen from a scripted watcher and host on the session
bus: its properties and pictures, its signals when the status changes, its menu, what its
activation does, and the move between it and the XEmbed icon as watchers and hosts come and go.
The session also runs trayer, so an XEmbed tray is always there to take the icon."""

import time
import unittest

from scenario import Scenario
from sni import Bus, Item, ScriptedWatcher, entry_texts
from test_panel import PANEL_SIZE
from tray import (NO_TRAY_NOTICE, TRAY_YELLOW, embedded_icons, icons_shown, panel_window,
                  wait_for_panel_at_click)
from xsession import wait_until

ALERT_RED = (255, 84, 62)
# After a hide on focus loss the program ignores a toggle for 250 ms.
REOPEN_GUARD_S = 0.3
# The program says that there is no tray when none has taken the icon 3 s after its start.
NOTICE_DUE_S = 3.5


def pixels(pixmap) -> list[bytes]:
    """The ARGB pixels of one (width, height, data) picture."""
    data = bytes(pixmap[2])
    return [data[i:i + 4] for i in range(0, len(data), 4)]


def argb(rgb, alpha=255) -> bytes:
    return bytes([alpha, *rgb])


class ScriptedHost(Scenario):
    def setUp(self):
        super().setUp()
        self.bus = Bus(self.session.bus_address)
        self.addCleanup(self.bus.close)
        self.watcher = ScriptedWatcher(self.session.bus_address, host=True)
        self.addCleanup(self.watcher.close)

    def registered_item(self, program) -> Item:
        service = wait_until(lambda: next(iter(self.watcher.registered()), None),
                             what="the item to register with the watcher")
        self.assertTrue(service.startswith(f"org.kde.StatusNotifierItem-{program.process.pid}-"),
                        service)
        return Item(self.bus, service)

    def test_properties_signals_and_menu_follow_the_status(self):
        started = time.monotonic()
        program = self.start(QUILLOD_TEST_STATE="idle")
        item = self.registered_item(program)
        # The title is the whole tooltip, status included: some hosts (lxqt-panel) show the
        # title alone.
        wait_until(lambda: item.property("ToolTip")[2] == "quillory · Connected · nothing running",
                   what="the first status in the tooltip")
        props = item.properties()
        with self.subTest("what the item says of itself"):
            self.assertEqual({key: props[key] for key in
                              ("Category", "Id", "Title", "Status", "ItemIsMenu")},
                             {"Category": "ApplicationStatus", "Id": "quillory",
                              "Title": "quillory", "Status": "Active", "ItemIsMenu": False})
            self.assertEqual(props["ToolTip"][3], "", "no text beside the title")
            self.assertNotEqual(props["Menu"], "/")
        with self.subTest("the normal picture, ARGB in network byte order"):
            [normal] = props["IconPixmap"]
            self.assertEqual(normal[:2], (32, 32))
            self.assertEqual(len(normal[2]), 32 * 32 * 4)
            self.assertTrue(all(p[0] == 255 for p in pixels(normal)), "an opaque picture")
            self.assertIn(argb(TRAY_YELLOW), pixels(normal))
        with self.subTest("the one icon is the item: trayer has none"):
            self.assertEqual(embedded_icons(program), [])
        with self.subTest("the menu's six entries"):
            self.assertEqual(entry_texts(item.menu_entries()), [
                ("Connected · nothing running", False), ("Stop everything", False), "separator",
                ("Open quillory…", True), "separator", ("Quit quillory", True)])

        icons, tooltips, updates = (self.watcher.seen(s) for s in
                                    ("NewIcon", "NewToolTip", "ItemsPropertiesUpdated"))
        program.call_daemon("POST", "/test/activity",
                            {"kind": "screen", "what": "Sharing the screen", "who": "Test agent"})
        wait_until(lambda: self.watcher.seen("NewIcon") > icons
                   and self.watcher.seen("NewToolTip") > tooltips
                   and self.watcher.seen("ItemsPropertiesUpdated") > updates,
                   what="NewIcon, NewToolTip and ItemsPropertiesUpdated while sharing")
        with self.subTest("the alert picture while sharing"):
            [alert] = item.property("IconPixmap")
            self.assertEqual(alert[:2], (44, 44))
            self.assertEqual(pixels(alert)[0][0], 0, "a see-through corner")
            self.assertEqual(pixels(alert)[2 * 44 + 22], argb(ALERT_RED))
            self.assertEqual(item.property("ToolTip")[2:], ("quillory · Your screen is shared", ""))
        entries = item.menu_entries()
        with self.subTest("Stop everything is enabled while something runs"):
            self.assertEqual(entry_texts(entries)[:2],
                             [("Your screen is shared", False), ("Stop everything", True)])

        # The host's click on "Stop everything".
        item.click(entries[1][0])
        program.wait_for_request("POST /stop-all HTTP/1.1")
        wait_until(lambda: entry_texts(item.menu_entries())[:2] == [
            ("Connected · nothing running", False), ("Stop everything", False)],
            what="the menu after Stop everything")

        # The word that there is no tray would come 3 s after start; a tray took the icon.
        time.sleep(max(0.0, started + NOTICE_DUE_S - time.monotonic()))
        self.assertNotIn(NO_TRAY_NOTICE, program.output_text())

    def close_by_focus_loss(self, program, panel: int, other: int):
        """Clicks the other window; the panel, which had the focus, closes. Its handler has
        closed it by the time it is unmapped, so the reopen guard counts from before then."""
        wait_until(lambda: self.session.has_focus(panel), what="the panel to get the focus")
        self.session.click(*self.session.window_info(other).rect.centre)
        wait_until(lambda: not program.mapped(panel), what="the panel to close")
        time.sleep(REOPEN_GUARD_S)

    def wait_for_panel_at(self, program, panel: int, pointer: tuple[int, int]):
        """Waits for the panel to open next to a click at the pointer's place."""
        opened = wait_for_panel_at_click(program, panel, pointer)
        self.assertEqual((opened.width, opened.height), PANEL_SIZE)

    def test_activation_at_scale_2_places_the_panel_at_the_pointer_pixel(self):
        # GDK counts in logical pixels, two physical ones each; the pointer is at an odd one.
        program = self.start(GDK_SCALE="2")
        item = self.registered_item(program)
        panel = panel_window(program)
        self.session.move_pointer(1501, 1001)
        item.call("Activate", "(ii)", 10, 16)
        opened = wait_for_panel_at_click(program, panel, (1501, 1001), scale=2)
        self.assertEqual((opened.width, opened.height), (PANEL_SIZE[0] * 2, PANEL_SIZE[1] * 2))

    def test_activation_places_the_panel_at_the_pointer(self):
        program = self.start()
        item = self.registered_item(program)
        panel = panel_window(program)
        other = self.session.open_window("the user's work", 100, 100)

        # Hosts give points of their own kinds; the pointer is on the icon that the user clicks.
        cases = [
            ("no point: (0, 0)", (1500, 1000), (0, 0)),
            ("a point inside the bar's own widget, as waybar's", (1800, 1040), (10, 16)),
            ("a point inside the notification area, as mate-panel's", (1775, 700), (0, 25)),
            ("the screen point", (900, 1000), (900, 1000)),
        ]
        for name, pointer, point in cases:
            with self.subTest(name):
                self.session.move_pointer(*pointer)
                item.call("Activate", "(ii)", *point)
                self.wait_for_panel_at(program, panel, pointer)
                self.close_by_focus_loss(program, panel, other)

        # Neither does anything; the activation after them shows they came and went.
        self.session.move_pointer(1500, 1000)
        item.call("SecondaryActivate", "(ii)", 1500, 1000)
        item.call("Scroll", "(is)", 3, "vertical")
        item.call("Activate", "(ii)", 1500, 1000)
        self.wait_for_panel_at(program, panel, (1500, 1000))
        # An activation while it shows closes it.
        item.call("Activate", "(ii)", 1500, 1000)
        wait_until(lambda: not program.mapped(panel), what="the panel to close")

        # A host that draws no menu asks the item to open its own, which opens at the click.
        self.session.move_pointer(600, 500)
        item.call("ContextMenu", "(ii)", 10, 16)
        menu = wait_until(program.open_menu, what="the program's own menu")
        self.assertLessEqual(abs(menu.rect.x - 600) + abs(menu.rect.y - 500), 2, menu.rect)
        self.session.key("Escape")
        wait_until(lambda: program.open_menu() is None, what="the menu to close")


class Switching(Scenario):
    def test_moves_between_tray_kinds_without_two_icons(self):
        bus = Bus(self.session.bus_address)
        self.addCleanup(bus.close)
        program = self.start()

        # No watcher: the XEmbed icon, in trayer.
        program.wait_for_windows()
        self.assertEqual(icons_shown(bus, program), (1, 0))

        # A watcher comes; once a host registers with it, the item takes the icon's place.
        watcher = ScriptedWatcher(self.session.bus_address, host=False)
        self.addCleanup(watcher.close)
        watcher.set_host(True)
        wait_until(lambda: icons_shown(bus, program) == (0, 1) and watcher.registered(),
                   what="the item in place of the XEmbed icon")

        # The watcher goes: the XEmbed icon again.
        watcher.close()
        wait_until(lambda: icons_shown(bus, program) == (1, 0), what="the XEmbed icon again")

        # Another watcher, with a host from the start: the item once more, registered once.
        again = ScriptedWatcher(self.session.bus_address, host=True)
        self.addCleanup(again.close)
        wait_until(lambda: icons_shown(bus, program) == (0, 1) and again.registered(),
                   what="the item with the new watcher")
        self.assertEqual(len(again.registered()), 1)

        # The host leaves the watcher: the item goes from its list, the XEmbed icon returns.
        again.set_host(False)
        wait_until(lambda: icons_shown(bus, program) == (1, 0), what="the XEmbed icon again")

        # The item again, and then the session bus ends (so this stays the class's only test):
        # the XEmbed icon once more.
        again.set_host(True)
        wait_until(lambda: icons_shown(bus, program) == (0, 1), what="the item again")
        again.close()
        bus.close()
        [daemon] = [p for p in self.session.processes if p.args[0] == "dbus-daemon"]
        daemon.terminate()
        daemon.wait(5)
        wait_until(lambda: len(embedded_icons(program)) == 1,
                   what="the XEmbed icon after the session bus")
        self.assertIsNone(program.process.poll())


if __name__ == "__main__":
    unittest.main()
