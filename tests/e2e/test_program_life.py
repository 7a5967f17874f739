#!/usr/bin/python3
"""The program's life as a desktop session gives it: the X display going away, an update that
replaces the executable followed by the daemon's request to restart, the web process killed,
a second start beside a running one, and the modes of the files it makes. The daemon here does
not end by itself when the program goes, so what ends it is the program's own doing."""

import os
import shutil
import signal
import time
import unittest
from pathlib import Path

from program import NO_PARENT_WATCH, Quillory, process_table, wait_for_exit
from scenario import Scenario
from xsession import wait_until

GREEN = (0x4A, 0xDE, 0x80)  # the panel's connected pill, drawn once a status has rendered


def state_of(pid: int) -> str | None:
    """The process's state letter, None when it is gone."""
    return next((state for p, _, state, _ in process_table() if p == pid), None)


def children(pid: int) -> list[tuple[int, str, list[str]]]:
    return [(p, state, argv) for p, parent, state, argv in process_table() if parent == pid]


def web_processes(pid: int) -> list[int]:
    return [p for p, state, argv in children(pid)
            if state not in "ZX" and argv and argv[0].endswith("WebKitWebProcess")]


def descriptor_count(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))


def lock_holders(lock: Path) -> list[int]:
    """Every process, whoever started it, with a descriptor open on the lock file."""
    holders = set()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            for fd in (entry / "fd").iterdir():
                if os.readlink(fd) == str(lock):
                    holders.add(int(entry.name))
        except OSError:
            continue  # gone meanwhile, or not ours to look into
    return sorted(holders)


class Orphan:
    """A running program that is not the test's child (a restarted instance), with the part of
    subprocess.Popen that Quillory uses."""

    def __init__(self, pid: int):
        self.pid = pid
        self.returncode = None

    def poll(self):
        return None if state_of(self.pid) not in (None, "Z", "X") else 0

    def send_signal(self, sig):
        os.kill(self.pid, sig)

    def wait(self, timeout=None):
        wait_until(lambda: self.poll() is not None, timeout=timeout or 3600,
                   what=f"process {self.pid} to end")
        return 0

    def kill(self):
        self.send_signal(signal.SIGKILL)


class DisplayLost(Scenario):
    """Its own X session, since the test ends it."""

    def test_the_x_server_going_away_ends_the_program_and_its_daemon(self):
        program = self.start(**NO_PARENT_WATCH)
        program.wait_for_windows()
        daemon = program.wait_for_daemon()
        program.wait_for_request("GET /status HTTP/1.1")

        self.session.kill_server()
        gone = time.monotonic()
        wait_until(lambda: not program.running_daemons(), timeout=4,
                   what=f"daemon {daemon} to end after the display")
        # The daemon was given its 3 s to end by itself, then terminated.
        self.assertGreaterEqual(time.monotonic() - gone, 2.9, "the daemon was not waited for")
        self.assertEqual(wait_for_exit(program.process, timeout=5), 1)


class ProgramLife(Scenario):
    def test_a_restart_after_an_update_runs_the_new_file_and_leaves_no_zombie(self):
        program = self.start(QUILLOD_TEST_STATE="idle", **NO_PARENT_WATCH)
        program.wait_for_windows()
        first_daemon = program.wait_for_daemon()
        program.wait_for_request("GET /status HTTP/1.1")
        old = program.process
        old_helpers = [pid for pid, _, argv in children(old.pid) if pid != first_daemon]
        self.assertTrue(old_helpers, "no web processes under the program")

        # An update replaces the executable by rename, as package managers do.
        update = program.executable.with_name("quillory.new")
        shutil.copy2(os.environ["QUILLORY_PROGRAM"], update)
        os.rename(update, program.executable)
        self.assertTrue(os.readlink(f"/proc/{old.pid}/exe").endswith(" (deleted)"))

        new = self.restart(program)
        self.assertFalse((program.data / "restart-app").exists(), "the marker stayed")
        self.assertEqual(os.stat(f"/proc/{new}/exe").st_ino, os.stat(program.executable).st_ino,
                         "the new instance does not run the new file")

        windows = program.wait_for_windows()
        self.assertTrue(program.in_tray(windows.tray_icon))
        program.wait_for_daemon(other_than={first_daemon})
        # What the old instance started ends with it and is reaped by whoever takes it over,
        # never left to the new instance.
        wait_until(lambda: all(state_of(pid) in (None, "Z") for pid in old_helpers),
                   what="the old instance's web processes to end")
        tree, zombies = [new], []
        while tree:
            for pid, state, argv in children(tree.pop()):
                tree.append(pid)
                if state == "Z":
                    zombies.append((pid, argv))
        self.assertEqual(zombies, [], "zombies under the new instance")

        # The new instance holds the instance lock that it was handed.
        second = self.second_start(program)
        self.assertEqual(wait_for_exit(second.process, timeout=10), 0)

    def test_restarts_in_a_row_hand_on_the_lock_and_no_other_descriptor(self):
        program = self.start(QUILLOD_TEST_STATE="idle", **NO_PARENT_WATCH)
        lock = program.data / "quillory.lock"
        daemons = set()
        counts = []
        for restarts in range(4):
            if restarts:
                self.restart(program)
            pid = program.process.pid
            program.wait_for_windows()
            daemon = program.wait_for_daemon(other_than=daemons)
            daemons.add(daemon)
            # The next restart is asked of this daemon, once it listens.
            wait_until(lambda: (program.descriptor() or {}).get("pid") == daemon,
                       what="the daemon's local-api.json")
            # The web process is what would inherit a lock that is not close-on-exec.
            wait_until(lambda: web_processes(pid), what="the instance's web process")
            # Counted once the instance has settled into polling; a poll's connection may be
            # open meanwhile.
            program.wait_for_status_polls(2)
            counts.append(descriptor_count(pid))
            self.assertEqual(lock_holders(lock), [pid],
                             f"processes that hold the lock after {restarts} restarts")
        # A first instance starts with nothing but its standard streams, as the test starts it.
        self.assertTrue(all(abs(count - counts[0]) <= 2 for count in counts),
                        f"the descriptors of the first instance and of each restart: {counts}")

    def restart(self, program: Quillory) -> int:
        """Asks for a restart as the daemon does (it ends with 75 and asks for the program's
        restart), waits until the running instance has ended and a new one runs from the same
        path, and makes that the program's process; gives its id."""
        old = program.process
        program.call_daemon("POST", "/test/exit", {"code": 75, "restartApp": True})
        self.assertEqual(wait_for_exit(old, timeout=10), 0)
        new = wait_until(lambda: next((pid for pid, _, state, argv in process_table()
                                       if argv[:1] == [str(program.executable)]
                                       and pid != old.pid and state not in "ZX"), None),
                         what="the new instance")
        program.process = Orphan(new)
        return new

    def open_rendered_panel(self, program: Quillory, windows):
        """Opens the panel and waits until its page shows the status; closes it again."""
        asked = program.requests().count("GET /status HTTP/1.1")
        program.click_tray_icon(windows)
        wait_until(lambda: program.mapped(windows.panel), what="the panel to open")
        panel = program.info(windows.panel).rect
        wait_until(lambda: GREEN in self.session.colours(panel),
                   what="the status rendered in the panel")
        wait_until(lambda: program.requests().count("GET /status HTTP/1.1") > asked,
                   what="a status request")
        program.click_tray_icon(windows)
        # A click on the icon right after the panel closed leaves it closed; the next one is
        # past that guard once the panel has stayed closed this long.
        self.assert_stays_closed(program, windows.panel, 0.3)

    def test_a_killed_web_process_is_replaced_and_the_panel_renders_again(self):
        program = self.start(QUILLOD_TEST_STATE="idle")
        windows = program.wait_for_windows()
        self.open_rendered_panel(program, windows)

        def new_web_processes():
            return [p for p in web_processes(program.process.pid) if p not in killed]

        killed = set()
        for reload in range(3):
            web = wait_until(new_web_processes, what="a web process")
            # The overlay's page has a process only while a pointer session shows it.
            self.assertEqual(len(web), 1, "web processes with no pointer session")
            os.kill(web[0], signal.SIGKILL)
            killed.add(web[0])
            wait_until(new_web_processes, what=f"web process {reload + 2}")
            # The reopened panel asks for the status, which renders.
            self.open_rendered_panel(program, windows)

        # A fourth end within the minute: the panel stays blank, and it is said once.
        os.kill(wait_until(new_web_processes, what="the last web process")[0], signal.SIGKILL)
        message = ("quillory: the web process of window `panel` keeps ending; the window stays "
                   "blank until it is shown again, a minute from now at the earliest\n")
        wait_until(lambda: message in program.output_text(), what="the line on standard error")
        self.assertEqual(program.output_text().count(message), 1)
        self.assertEqual(new_web_processes(), [])
        self.assertIsNone(program.process.poll(), "the program ended")
        program.wait_for_status_polls(1)

    def second_start(self, first: Quillory) -> Quillory:
        second = Quillory(self.session, first.executable, first.home,
                          env={"XDG_CONFIG_HOME": str(first.config)},
                          output=self.root / "second-output.txt")
        self.addCleanup(second.stop)
        second.start()
        return second

    def test_a_second_start_says_so_and_leaves_the_first_alone(self):
        first = self.start()
        first.wait_for_windows()
        daemon = first.wait_for_daemon()

        second = self.second_start(first)
        self.assertEqual(wait_for_exit(second.process, timeout=10), 0)
        self.assertEqual(second.output_text(), "quillory is already running\n")
        self.assertEqual(second.own_windows(), [])
        self.assertEqual(first.running_daemons(), [daemon])
        icons = [w for w in self.session.descendants(self.session.root.id)
                 if self.session.property(w, "_XEMBED_INFO") is not None and first.in_tray(w)]
        self.assertEqual(len(icons), 1, "tray icons")
        # The lock is the program's alone: nothing it starts could keep it after it ends.
        self.assertEqual(lock_holders(first.data / "quillory.lock"), [first.process.pid],
                         "processes that hold the lock")

    def test_files_are_the_users_alone_under_a_umask_that_lets_others_read(self):
        program = self.start(umask=0o022, **NO_PARENT_WATCH)
        program.wait_for_windows()
        program.wait_for_daemon()
        log = program.data / "quillod.log"
        wait_until(lambda: log.exists() and "listening on" in log.read_text(),
                   what="the daemon's output in its log")
        self.assertEqual(program.data.stat().st_mode & 0o777, 0o700)
        self.assertEqual(log.stat().st_mode & 0o777, 0o600)
        self.assertEqual((program.data / "quillory.lock").stat().st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()
