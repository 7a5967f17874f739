#!/usr/bin/python3
"""What the agent's pointer and the tray cost over a long life: a burst of pointer events costs
no thread and no X connection of its own, a "show" soon after a "hide" keeps the overlay up, and
"Stop everything" on a daemon that stalls leaves the user interface answering."""

import json
import os
import time
import unittest
from pathlib import Path

from scenario import Scenario
from xsession import wait_until

BURST = 20_000
# GLib and WebKit start threads of their own now and then; a thread per event would be thousands.
MORE_THREADS = 8


def thread_count(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/task"))


def socket_count(pid: int) -> int:
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # closed meanwhile
    return count


class OverlayLife(Scenario):
    def start_streaming(self, **daemon_env):
        program = self.start(**daemon_env)
        windows = program.wait_for_windows()
        program.wait_for_request("GET /pointer HTTP/1.1")
        return program, windows

    def test_a_burst_of_hides_costs_no_thread_and_no_connection(self):
        program, windows = self.start_streaming()
        pid = program.process.pid
        sockets_before = socket_count(pid)
        threads_before = thread_count(pid)
        # The burst ends with a "show", which the stream handles after every "hide".
        program.call_daemon("POST", "/test/pointer",
                            {"events": [{"type": "hide"}], "repeat": BURST})
        program.call_daemon("POST", "/test/pointer", {"events": [{"type": "show"}]})
        most_threads = most_sockets = 0

        def shown():
            nonlocal most_threads, most_sockets
            most_threads = max(most_threads, thread_count(pid))
            most_sockets = max(most_sockets, socket_count(pid))
            return program.mapped(windows.pointer)
        wait_until(shown, timeout=120, interval=0.01, what="the overlay after the burst")
        self.assertLessEqual(most_threads, threads_before + MORE_THREADS)
        self.assertLessEqual(most_sockets, sockets_before + 4)
        self.assertNotIn("Maximum number of clients", program.output_text())
        # The program still answers: the panel opens.
        program.click_tray_icon(windows)
        wait_until(lambda: program.mapped(windows.panel), timeout=10, what="the panel to open")

    def test_a_show_soon_after_a_hide_keeps_the_overlay(self):
        program, windows = self.start_streaming()
        program.call_daemon("POST", "/test/pointer", {
            "events": [{"type": "show"}, {"type": "hide"}, {"type": "show"}], "stepMs": 100})
        wait_until(lambda: program.mapped(windows.pointer), timeout=10, what="the overlay to show")
        shown = time.monotonic()
        # The hide came 100 ms after the first show, the second show 100 ms after it; the
        # hide's 400 ms run out well within this.
        while time.monotonic() < shown + 1.0:
            self.assertTrue(program.mapped(windows.pointer),
                            f"the overlay went {time.monotonic() - shown:.3f} s after it showed "
                            "although a show followed its hide")
            time.sleep(0.02)
        # A hide that nothing follows still hides it.
        program.call_daemon("POST", "/test/pointer", {"events": [{"type": "hide"}]})
        wait_until(lambda: not program.mapped(windows.pointer), timeout=5,
                   what="the overlay to hide")

    def test_stop_everything_while_the_daemon_stalls_leaves_the_ui_answering(self):
        answers = Path(self.root) / "answers.json"
        answers.write_text(json.dumps({"/stop-all": {"text": "", "hold": True}}))
        program = self.start(QUILLOD_TEST_STATE="working", QUILLOD_TEST_ANSWERS=str(answers))
        windows = program.wait_for_windows()
        # The first rendering of "working" enables the menu's "Stop everything".
        program.wait_for_status_polls(2)

        program.click_tray_icon(windows, button=3)
        wait_until(program.open_menu, timeout=5, what="the tray menu")
        # "Stop everything" is the third item from the bottom that can be chosen.
        self.session.key("Up", "Up", "Up", "Return")
        program.wait_for_request("POST /stop-all HTTP/1.1")
        wait_until(lambda: program.open_menu() is None, timeout=5, what="the menu to close")

        # The daemon holds the request for good; the tray, the panel and the poller go on.
        program.click_tray_icon(windows)
        wait_until(lambda: program.mapped(windows.panel), timeout=5,
                   what="the panel to open while Stop everything waits")
        program.wait_for_status_polls(2, timeout=5)


if __name__ == "__main__":
    unittest.main()
