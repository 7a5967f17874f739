#!/usr/bin/python3
"""The overlay's page lives while a pointer session shows it: each session gets a page of its
own, in a web process of its own, that draws the hand from the session's first events, and
between sessions no web process of the overlay runs. A web process that ends takes only its own
page with it."""

import os
import signal
import time
import unittest
from pathlib import Path

from program import process_table
from scenario import Scenario
from xsession import Rect, wait_until

# The user's cursor when a session begins, where "show" puts the hand: far from the demo's moves.
START = (1500, 800)
AT_START = Rect(START[0], START[1], 80, 80)
# The demo's first move takes the fingertip to (640, 360); only that move brings the hand here,
# since the drag that follows goes from there to (960, 540).
AT_FIRST_MOVE = Rect(600, 330, 90, 90)
# Slow enough that a page made for the session is drawing before the drag moves the hand on.
DEMO_STEP_MS = "3000"
# Longer than the overlay stays hidden before its page may go (5 s).
LONG_CONCEAL_S = 8
# Two points far from the cursor's start and from each other, and where the hand is drawn when
# the fingertip is on them.
FIRST_POINT, SECOND_POINT = (900, 300), (400, 600)
AT_FIRST_POINT = Rect(FIRST_POINT[0] - 40, FIRST_POINT[1] - 30, 90, 90)
AT_SECOND_POINT = Rect(SECOND_POINT[0] - 40, SECOND_POINT[1] - 30, 90, 90)


def web_processes(pid: int) -> list[int]:
    return [p for p, parent, state, argv in process_table()
            if parent == pid and state not in "ZX" and argv
            and argv[0].endswith("WebKitWebProcess")]


def shared_memory_mib(pid: int) -> float:
    """The process's share of shared memory (System V and memfd segments), in MiB."""
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss_Shmem:"):
            return int(line.split()[1]) / 1024
    raise AssertionError(f"no Pss_Shmem for process {pid}")


def hand_in(colours: set[tuple[int, int, int]]) -> bool:
    """Whether the hand's yellow (#FCEA2B, blended while it fades) is among the colours."""
    return any(r > 200 and g > 180 and b < 120 for r, g, b in colours)


class OverlayViews(Scenario):
    def start_streaming(self, **daemon_env):
        program = self.start(**daemon_env)
        windows = program.wait_for_windows()
        program.wait_for_request("GET /pointer HTTP/1.1")
        self.session.move_pointer(*START)
        return program, windows

    def panel_process(self, program) -> int:
        """The one web process that runs while no pointer session does: the panel's."""
        pid = program.process.pid
        return wait_until(lambda: (lambda web: web[0] if len(web) == 1 else None)(
            web_processes(pid)), what="the panel's web process alone")

    def test_two_demo_sessions_draw_from_their_first_events_with_no_overlay_process_between(self):
        program, windows = self.start_streaming(QUILLOD_TEST_DEMO_STEP_MS=DEMO_STEP_MS)
        pid = program.process.pid
        panel = self.panel_process(program)
        self.assertFalse(hand_in(self.session.colours(AT_START)), "yellow on the desktop")
        self.assertFalse(hand_in(self.session.colours(AT_FIRST_MOVE)), "yellow on the desktop")
        shared_before = shared_memory_mib(pid)
        overlay_processes = []
        for session in (1, 2):
            with self.subTest(session=session):
                program.call_daemon("POST", "/pointer/demo")
                wait_until(lambda: program.mapped(windows.pointer), timeout=5,
                           what="the overlay to show")
                # The hand appears only on "show", and comes to this place only by the first
                # "move": the page drew both, although it was made for this session.
                wait_until(lambda: hand_in(self.session.colours(AT_FIRST_MOVE)), timeout=9,
                           what="the hand where the session's first move takes it")
                self.screenshot(f"overlay-views-session-{session}")
                overlay = [p for p in web_processes(pid) if p != panel]
                self.assertEqual(len(overlay), 1, "the overlay's own web process")
                overlay_processes += overlay
                wait_until(lambda: not program.mapped(windows.pointer), timeout=20,
                           what="the overlay to hide after the demo")
                # Some seconds after the hide, the overlay's page and its process are gone.
                wait_until(lambda: web_processes(pid) == [panel], timeout=15,
                           what="the overlay's web process to end")
                # Nor does the program keep the shared memory that the frames went through.
                wait_until(lambda: shared_memory_mib(pid) < shared_before + 4, timeout=5,
                           what="the shared memory of the session to go")
        self.assertEqual(len(set(overlay_processes)), 2, "one overlay process for each session")

    def test_an_ended_web_process_takes_only_its_own_page(self):
        program, windows = self.start_streaming()
        pid = program.process.pid
        panel = self.panel_process(program)

        def session(then=None):
            program.call_daemon("POST", "/test/pointer", {"events": [{"type": "show"}]})
            wait_until(lambda: hand_in(self.session.colours(AT_START)), timeout=10,
                       what="the hand at the cursor")
            if then:
                then()
            program.call_daemon("POST", "/test/pointer", {"events": [{"type": "hide"}]})
            wait_until(lambda: not program.mapped(windows.pointer), timeout=5,
                       what="the overlay to hide")

        killed = []

        def kill_overlay_process():
            overlay = [p for p in web_processes(pid) if p != panel]
            self.assertEqual(len(overlay), 1, "the overlay's own web process")
            os.kill(overlay[0], signal.SIGKILL)
            killed.append(overlay[0])
            wait_until(lambda: killed[0] not in web_processes(pid),
                       what="the overlay's process to end")

        session(then=kill_overlay_process)
        # The next session has a new page that draws, and the panel's page never noticed.
        session()
        self.assertIn(panel, web_processes(pid))
        self.assertNotIn(killed[0], web_processes(pid))
        program.click_tray_icon(windows)
        program.wait_for_panel_drawn(windows)

    def test_a_long_conceal_keeps_the_sessions_page_and_the_hand_it_shows(self):
        program, windows = self.start_streaming()
        pid = program.process.pid
        panel = self.panel_process(program)

        def send(*events):
            program.call_daemon("POST", "/test/pointer", {"events": list(events)})

        send({"type": "show"})
        wait_until(lambda: hand_in(self.session.colours(AT_START)), timeout=10,
                   what="the hand at the cursor")
        overlay = [p for p in web_processes(pid) if p != panel]
        self.assertEqual(len(overlay), 1, "the overlay's own web process")
        send({"type": "conceal"})
        wait_until(lambda: not program.mapped(windows.pointer), timeout=5,
                   what="the overlay to be concealed")
        # Nothing to wait for: the page must still be there once this time has passed.
        time.sleep(LONG_CONCEAL_S)
        self.assertIn(overlay[0], web_processes(pid), "the session's page was let go")
        send({"type": "reveal"})
        wait_until(lambda: program.mapped(windows.pointer), timeout=5,
                   what="the overlay to be revealed")
        # The same page goes on: the hand shows where it was, and follows the next move.
        wait_until(lambda: hand_in(self.session.colours(AT_START)), timeout=10,
                   what="the hand at the cursor again")
        send({"type": "move", "x": AT_FIRST_MOVE.x + 40, "y": AT_FIRST_MOVE.y + 40, "ms": 0})
        wait_until(lambda: hand_in(self.session.colours(AT_FIRST_MOVE)), timeout=10,
                   what="the hand where the move takes it")
        self.screenshot("overlay-views-after-a-long-conceal")
        self.assertEqual([p for p in web_processes(pid) if p != panel], overlay)
        # Once the session has ended, its page goes as before.
        send({"type": "hide"})
        wait_until(lambda: not program.mapped(windows.pointer), timeout=5,
                   what="the overlay to hide")
        wait_until(lambda: web_processes(pid) == [panel], timeout=15,
                   what="the overlay's web process to end")

    def test_a_session_that_its_daemon_leaves_ends_with_the_stream(self):
        program, windows = self.start_streaming(QUILLOD_TEST_DEMO_STEP_MS=DEMO_STEP_MS)
        pid = program.process.pid
        panel = self.panel_process(program)
        daemon = program.wait_for_daemon()
        program.call_daemon("POST", "/pointer/demo")
        wait_until(lambda: hand_in(self.session.colours(AT_FIRST_MOVE)), timeout=9,
                   what="the hand where the demo's first move takes it")
        # The daemon ends in the middle of the demo, as a crash would; no "hide" comes.
        program.call_daemon("POST", "/test/exit", {"code": 1})
        wait_until(lambda: daemon not in program.running_daemons(), what="the daemon to end")
        # Well inside the bound, against an overlay that would stay mapped for good.
        wait_until(lambda: not program.mapped(windows.pointer), timeout=5,
                   what="the overlay to hide once the stream has ended")
        self.screenshot("overlay-views-daemon-ended")
        self.assertFalse(hand_in(self.session.colours(AT_FIRST_MOVE)), "the hand stays drawn")
        wait_until(lambda: web_processes(pid) == [panel], timeout=15,
                   what="the overlay's web process to end")
        # The supervisor's next daemon gets the stream, and its session draws as usual.
        program.wait_for_daemon(other_than={daemon}, timeout=15)
        streams = lambda: program.requests().count("GET /pointer HTTP/1.1")
        wait_until(lambda: streams() >= 2, timeout=15, what="the stream to the new daemon")
        program.call_daemon("POST", "/test/pointer", {"events": [{"type": "show"}]})
        wait_until(lambda: hand_in(self.session.colours(AT_START)), timeout=10,
                   what="the next session's hand at the cursor")
        program.call_daemon("POST", "/test/pointer", {"events": [{"type": "hide"}]})
        wait_until(lambda: not program.mapped(windows.pointer), timeout=5,
                   what="the overlay to hide")

    def test_a_session_straight_after_another_draws_its_hand(self):
        program, windows = self.start_streaming()

        def move(point):
            return {"type": "move", "x": point[0], "y": point[1], "ms": 0}

        # Each step 120 ms after the last: the second "show" comes before the first session's
        # hand would have gone.
        program.call_daemon("POST", "/test/pointer", {"stepMs": 120, "events": [
            {"type": "show", "who": "First"}, move(FIRST_POINT), {"type": "hide"},
            {"type": "show", "who": "Second"}, move(SECOND_POINT)]})
        wait_until(lambda: hand_in(self.session.colours(AT_SECOND_POINT)), timeout=10,
                   what="the second session's hand at its point")
        # Not a glimpse before the first session's hand goes: it stays.
        time.sleep(1)
        self.assertTrue(hand_in(self.session.colours(AT_SECOND_POINT)), "the hand went")
        self.assertFalse(hand_in(self.session.colours(AT_FIRST_POINT)), "the first hand stayed")
        self.screenshot("overlay-views-second-session")
        program.call_daemon("POST", "/test/pointer", {"events": [{"type": "hide"}]})
        wait_until(lambda: not program.mapped(windows.pointer), timeout=5,
                   what="the overlay to hide")


if __name__ == "__main__":
    unittest.main()
