#!/usr/bin/python3
"""The XEmbed icon where no StatusNotifierWatcher is: with no tray at all the program keeps
running, says so once and shows its icon in the tray that starts later, and it outlives the
session bus; it outlives a tray killed under its icon, whose windows vanish with X requests of
GTK's still on their way to them; and at scale 2 the
icon's rectangle and the work area are the X server's own pixels, so an icon at an odd pixel
places the panel exactly."""

import re
import unittest

from program import NO_PARENT_WATCH
from scenario import Scenario
from sni import Bus
from test_panel import expected_panel_origin
from tray import NO_TRAY_NOTICE, embedded_icons, icons_shown
from xsession import XSession, wait_until


class NoTray(Scenario):
    @classmethod
    def make_session(cls) -> XSession:
        return XSession(tray=None)

    def test_says_so_once_and_a_tray_started_later_takes_the_icon(self):
        bus = Bus(self.session.bus_address)
        self.addCleanup(bus.close)
        program = self.start()
        wait_until(lambda: NO_TRAY_NOTICE in program.output_text(), timeout=10,
                   what="the word that there is no tray")
        # It keeps running: the daemon is started and polled.
        program.wait_for_daemon()
        program.wait_for_status_polls(1)
        self.assertIsNone(program.process.poll())

        self.session.start_tray("trayer")
        program.wait_for_windows()
        self.assertEqual(icons_shown(bus, program), (1, 0))
        self.assertEqual(program.output_text().count(NO_TRAY_NOTICE), 1, program.output_text())

        # The session bus ends (as at a logout): the program goes on, its icon in the tray.
        bus.close()
        [daemon] = [p for p in self.session.processes if p.args[0] == "dbus-daemon"]
        daemon.terminate()
        daemon.wait(5)
        # Ending would stop the daemon and the polls within 3 s: five more polls show it did not.
        daemon_pid = program.wait_for_daemon()
        program.wait_for_status_polls(5)
        self.assertIsNone(program.process.poll(), "the program ended with the session bus")
        self.assertIn(daemon_pid, dict(program.daemons()))
        self.assertEqual(len(embedded_icons(program)), 1)


GONE_NOTICE = "an X request named a window that is gone"
GLIB_LOG = re.compile(r"\b(WARNING|CRITICAL) \*\*: ")
# The one warning that GTK itself gives when the tray is killed: the icon's X window went with
# the tray's, so GDK sees it destroyed by another (gdk_x11_window_destroy_notify, as it takes
# the DestroyNotify event).
GDK_WINDOW_GONE = re.compile(
    r"\(quillory:\d+\): Gdk-WARNING \*\*: [\d:.]+: GdkWindow 0x[0-9a-f]+ unexpectedly destroyed")


class KilledTray(Scenario):
    """tint2, an XEmbed tray, ended with SIGKILL: unlike trayer, which hands its icons back to
    the root window when it ends, it leaves them no time, and the X errors about its vanished
    windows reach the program."""

    @classmethod
    def make_session(cls) -> XSession:
        return XSession(tray="tint2")

    def test_the_program_runs_on_and_its_icon_comes_back_once(self):
        bus = Bus(self.session.bus_address)
        self.addCleanup(bus.close)
        program = self.start(**NO_PARENT_WATCH)
        wait_until(lambda: icons_shown(bus, program) == (1, 0), what="the icon in tint2")
        daemon = program.wait_for_daemon()
        program.wait_for_status_polls(1)

        self.session.kill_tray()
        self.session.start_tray("tint2")

        def icon_back():
            self.assertIsNone(program.process.poll(), "the program ended with the tray")
            return icons_shown(bus, program) == (1, 0)
        wait_until(icon_back, timeout=10, what="the icon in the new tint2")
        # Ending would stop the daemon and the polls within 3 s: five more polls show it did not.
        program.wait_for_status_polls(5)
        self.assertIsNone(program.process.poll(), "the program ended with the tray")
        self.assertEqual([pid for pid, _ in program.daemons()], [daemon])
        self.assertEqual(icons_shown(bus, program), (1, 0))
        self.assertLessEqual(program.output_text().count(GONE_NOTICE), 1, program.output_text())
        # Criticals abort the program, as in every scenario; warnings fail the test here.
        self.assertEqual([line for line in program.output_text().splitlines()
                          if GLIB_LOG.search(line) and not GDK_WINDOW_GONE.fullmatch(line)], [],
                         program.output_text())


class OddPixelAtScale2(Scenario):
    """trayer is not scaled: 33 pixels high at the bottom of 1600, it leaves a work area whose
    bottom edge is at the odd physical pixel 1567, which GDK's logical pixels at scale 2 cannot
    give: with them the panel would sit one pixel too high."""

    @classmethod
    def make_session(cls) -> XSession:
        return XSession(width=2560, height=1600, tray_height=33)

    def test_panel_placed_by_the_icons_physical_rectangle(self):
        program = self.start(GDK_SCALE="2")
        windows = program.wait_for_windows()
        icon = program.tray_icon_rect(windows)
        work = self.session.work_area()
        self.assertEqual(work.y + work.height, 1567, work)

        program.click_tray_icon(windows)
        wait_until(lambda: program.mapped(windows.panel), what="the panel to open")
        panel = program.info(windows.panel).rect
        self.assertEqual((panel.width, panel.height), (380 * 2, 540 * 2))
        self.assertEqual((panel.x, panel.y), expected_panel_origin(icon, work, scale=2))
        self.assertEqual(panel.y, 1567 - 1080 - 16)


if __name__ == "__main__":
    unittest.main()
