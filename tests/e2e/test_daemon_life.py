#!/usr/bin/python3
"""The daemon's life under the program: a daemon that dies is started again and its log keeps
both runs; quitting from the tray menu, or the system's request to end, ends the program with 0
and leaves no daemon. The daemon here does not end by itself when the program goes, so what
ends it is the program's own exit flow."""

import os
import re
import signal
import time
import unittest

from scenario import Scenario
from xsession import wait_until
from program import NO_PARENT_WATCH, wait_for_exit


class DaemonLife(Scenario):
    def test_killed_daemon_is_started_again_and_the_log_keeps_both_runs(self):
        program = self.start()
        program.wait_for_windows()
        first = program.wait_for_daemon()
        descriptor = wait_until(lambda: (d := program.descriptor()) and d["pid"] == first and d,
                                what="the first daemon's local-api.json")

        os.kill(first, signal.SIGKILL)
        killed = time.monotonic()
        second = program.wait_for_daemon(other_than={first}, timeout=10)
        after = time.monotonic() - killed
        # Noticed within 500 ms, then a pause of 3 s before the next start.
        self.assertGreaterEqual(after, 2.9, "started again without the pause")
        self.assertLessEqual(after, 5.0, "not started again within about 3 s")
        self.assertEqual(dict(program.daemons())[second][1:],
                         [program.daemon_path, "run", "--app"])

        descriptor2 = wait_until(lambda: (d := program.descriptor()) and d["pid"] == second
                                 and d, what="the second daemon's local-api.json")
        log = program.data / "quillod.log"
        wait_until(lambda: len(re.findall(r"listening on", log.read_text())) == 2,
                   what="the second run's output in quillod.log")
        ports = [int(p) for p in re.findall(r"listening on 127\.0\.0\.1:(\d+)", log.read_text())]
        self.assertEqual(ports, [descriptor["port"], descriptor2["port"]])
        # The program goes on with the new daemon.
        program.wait_for_status_polls(2)

    def test_quit_from_the_tray_menu_exits_with_0_and_ends_the_daemon(self):
        program = self.start(**NO_PARENT_WATCH)
        windows = program.wait_for_windows()
        daemon = program.wait_for_daemon()
        program.wait_for_request("GET /status HTTP/1.1")

        program.click_tray_icon(windows, button=3)
        menu = wait_until(program.open_menu, timeout=5, what="the tray menu")
        self.assertFalse(program.mapped(windows.panel), "a right click opened the panel")
        self.screenshot("tray-menu", menu.rect)
        # "Quit quillory" is the last item.
        self.session.key("Up", "Return")

        self.assertEqual(wait_for_exit(program.process, timeout=10), 0)
        self.assertEqual(program.running_daemons(), [], f"daemon {daemon} outlived quillory")

    def test_a_request_to_end_from_the_system_ends_like_quit(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                program = self.start(**NO_PARENT_WATCH)
                program.wait_for_windows()
                daemon = program.wait_for_daemon()
                program.wait_for_request("GET /status HTTP/1.1")

                program.process.send_signal(sig)
                self.assertEqual(wait_for_exit(program.process, timeout=10), 0)
                self.assertEqual(program.running_daemons(), [],
                                 f"daemon {daemon} outlived quillory")


if __name__ == "__main__":
    unittest.main()
