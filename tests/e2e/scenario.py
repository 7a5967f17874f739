"""What every scenario shares: one X session per test class; per test a fresh folder with the
program, the test daemon beside it and a home folder; the program ended after the test; and
screenshots into the build folder.
"""

import os
import shutil
import signal
import tempfile
import time
import unittest
from pathlib import Path

from program import Quillory, install, processes_at_home
from xsession import XSession, missing_tools, wait_until

SCREENSHOTS = Path(os.environ.get("QUILLORY_SCREENSHOTS", tempfile.gettempdir()))
BLUE = (0x3D, 0x8B, 0xFF)  # the pairing view's Connect button
GREEN = (0x4A, 0xDE, 0x80)  # the connected pill
PAIR_REQUEST = 'POST /pair HTTP/1.1\t{"code":"ABC123","server":"https://pair.quillory.app"}'


class Scenario(unittest.TestCase):
    tray_edge = "bottom"
    session: XSession

    @classmethod
    def setUpClass(cls):
        if missing := missing_tools():
            raise AssertionError(f"missing {' '.join(missing)}; scripts/deps installs them")
        cls.session = cls.make_session()
        cls.session.__enter__()
        cls.addClassCleanup(cls.session.close)

    @classmethod
    def make_session(cls) -> XSession:
        return XSession(tray_edge=cls.tray_edge)

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="quillory-e2e-"))
        self.addCleanup(self._remove_root)

    def _remove_root(self):
        """Runs after every program of the test has been stopped. What those started (web
        processes, a daemon) may still be ending, and writing into the home as they do, so the
        folder goes once they have ended; one that is still there 10 s on fails the test, and so
        does anything that cannot be removed."""
        home = self.root / "home"
        try:
            wait_until(lambda: not processes_at_home(home), what="the program's processes to end")
        except AssertionError:
            left = processes_at_home(home)
            for pid, _ in left:
                os.kill(pid, signal.SIGKILL)
            raise AssertionError(f"still running 10 s after the program was stopped: {left}") \
                from None
        finally:
            shutil.rmtree(self.root)

    def start(self, umask: int = -1, **daemon_env: str) -> Quillory:
        """Starts quillory, with `umask` if given; `daemon_env` reaches the stand-in daemon
        through the program."""
        executable = install(self.root / "bin", Path(os.environ["QUILLORY_PROGRAM"]),
                             Path(os.environ["QUILLORY_TEST_DAEMON"]))
        home = self.root / "home"
        home.mkdir(exist_ok=True)
        program = Quillory(self.session, executable, home,
                           env={"XDG_CONFIG_HOME": str(home / ".config"), **daemon_env},
                           output=self.root / "output.txt")
        self.addCleanup(program.stop)
        self.addCleanup(self._report, program)
        program.start(umask)
        return program

    @staticmethod
    def _report(program: Quillory):
        # ctest shows this only when the test fails.
        if text := program.output_text().strip():
            print(f"--- quillory's output ---\n{text}")
        if (log := program.data / "quillod.log").exists():
            print(f"--- quillod.log ---\n{log.read_text(errors='replace').strip()}")

    def assert_stays_closed(self, program: Quillory, window: int, seconds: float):
        """Waits for `window` to close, then fails if it opens again within `seconds`."""
        wait_until(lambda: not program.mapped(window), what="the window to close")
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertFalse(program.mapped(window), "the window opened again")
            time.sleep(0.02)

    def pair_in_panel(self, program: Quillory, panel, typed: str = "abc123"):
        """Types the test daemon's code into the panel's pairing view, which has the keyboard,
        and waits for the daemon to pair and the panel to show the connected pill."""
        self.session.type_text(typed)
        self.session.key("Return")
        program.wait_for_request(PAIR_REQUEST)
        wait_until(lambda: GREEN in self.session.colours(panel), timeout=5,
                   what="the panel to show the connected pill")

    def screenshot(self, name: str, area=None) -> Path:
        return self.session.screenshot(SCREENSHOTS / f"e2e-{name}.png", area)
