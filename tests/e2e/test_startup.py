#!/usr/bin/python3
"""Start-up as the user meets it: the tray icon, the two hidden windows, the daemon and its
polling, and the start-at-login entry of the first run."""

import shlex
import statistics
import time
import unittest

from program import Quillory
from scenario import Scenario
from xsession import wait_until

STATUS = "GET /status HTTP/1.1"


def status_arrivals(program: Quillory, seconds: float) -> list[float]:
    """The moments at which status requests reach the daemon during `seconds`."""
    arrivals = []
    seen = program.requests().count(STATUS)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        now = program.requests().count(STATUS)
        arrivals += [time.monotonic()] * (now - seen)
        seen = now
        time.sleep(0.01)
    return arrivals


class StartUp(Scenario):
    def test_first_run(self):
        program = self.start()
        windows = program.wait_for_windows()

        with self.subTest("the tray icon is embedded in the tray"):
            self.assertTrue(program.in_tray(windows.tray_icon))
            self.assertTrue(program.mapped(windows.tray_icon))

        with self.subTest("the panel exists, hidden, at its size"):
            panel = program.info(windows.panel)
            self.assertFalse(panel.mapped)
            self.assertEqual((panel.rect.width, panel.rect.height), (380, 540))

        with self.subTest("the overlay exists, hidden, over the whole screen, unmanaged"):
            pointer = program.info(windows.pointer)
            self.assertFalse(pointer.mapped)
            self.assertTrue(pointer.override_redirect)
            self.assertEqual((pointer.rect.x, pointer.rect.y, pointer.rect.width,
                              pointer.rect.height), (0, 0, 1920, 1080))

        with self.subTest("the daemon is started beside the program with run --app"):
            pid = program.wait_for_daemon()
            argv = dict(program.daemons())[pid]
            self.assertEqual(argv[1:], [program.daemon_path, "run", "--app"])

        with self.subTest("the daemon is asked for its status about once a second"):
            program.wait_for_status_polls(2)
            arrivals = status_arrivals(program, 5.5)
            self.assertGreaterEqual(len(arrivals), 4, "status requests in 5.5 s")
            gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
            # The median leaves out the panel page's own request at its load.
            self.assertGreaterEqual(statistics.median(gaps), 0.9, gaps)
            self.assertLessEqual(statistics.median(gaps), 1.5, gaps)

        with self.subTest("the first run switches start at login on and leaves the marker"):
            marker = program.data / "login-item"
            wait_until(marker.exists, what="the login-item marker")
            self.assertEqual(marker.read_bytes(), b"")
            entry = program.config / "autostart" / "quillory.desktop"
            self.assertTrue(entry.is_file())
            lines = entry.read_text().splitlines()
            self.assertIn("Type=Application", lines)
            self.assertIn("Name=quillory", lines)
            exec_line = next(line for line in lines if line.startswith("Exec="))
            self.assertEqual(shlex.split(exec_line[len("Exec="):]), [str(program.executable)])
            self.assertNotIn("Hidden=true", lines)

    def test_later_run_keeps_start_at_login_off(self):
        first = self.start()
        first.wait_for_windows()
        entry = first.config / "autostart" / "quillory.desktop"
        wait_until(entry.exists, what="the autostart entry")
        first.stop()
        # The user switched start at login off in the panel meanwhile.
        entry.unlink()

        second = self.start()
        second.wait_for_windows()
        second.wait_for_daemon()
        second.wait_for_status_polls(1)
        self.assertFalse(entry.exists(), "the second run switched start at login on again")
        self.assertTrue((second.data / "login-item").exists())


if __name__ == "__main__":
    unittest.main()
