"""quillory as a user runs it: the built program with a daemon beside it as `quillod`, a home
folder of its own, in an X session. Finds the program's windows on the X server, reads what the
stand-in daemon logged, and talks to the daemon's local API the way the program does.
"""

import http.client
import json
import os
import shutil
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path

from xsession import Rect, WindowInfo, XSession, wait_until

PANEL_TITLE = "quillory"
POINTER_TITLE = "quillory pointer"
LOGO_YELLOW = (0xFD, 0xEA, 0x2B)  # the hand in the panel's header
# For Scenario.start: the stand-in daemon's own parent watch would end it whatever the program
# does, so a test of the program's exit flow turns it off.
NO_PARENT_WATCH = {"QUILLOD_TEST_NO_PARENT_WATCH": "1"}


def install(folder: Path, program: Path, daemon: Path) -> Path:
    """Puts the program and the daemon, named `quillod`, side by side; gives the program's path."""
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy2(program, folder / "quillory")
    shutil.copy2(daemon, folder / "quillod")
    return folder / "quillory"


def process_table() -> list[tuple[int, int, str, list[str]]]:
    """(pid, parent pid, state, argv) of every process now."""
    table = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        # The command name in parentheses may hold blanks; the fields after it do not.
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        table.append((int(entry.name), int(parent), state,
                      [part.decode(errors="replace") for part in argv if part]))
    return table


def processes_at_home(home: Path) -> list[tuple[int, list[str]]]:
    """(pid, argv) of every live process whose environment has HOME=`home`: the program and
    whatever it started, which inherit it, whoever their parent is now."""
    wanted = b"HOME=" + bytes(home)
    found = []
    for pid, _, state, argv in process_table():
        try:
            environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        except OSError:  # gone, or another user's
            continue
        if state not in "ZX" and wanted in environment:
            found.append((pid, argv))
    return found


@dataclass(frozen=True)
class Windows:
    panel: int
    pointer: int
    tray_icon: int


class Quillory:
    """One run of the program in the session; `stop` ends it and every daemon it left."""

    def __init__(self, session: XSession, executable: Path, home: Path,
                 env: dict[str, str] | None = None, output: Path | None = None):
        """`env` is added to the session's environment (the stand-in daemon reads its options
        from there); the program's standard output and error are appended to `output`, when
        given."""
        self.session = session
        self.executable = executable
        self.daemon_path = str(executable.parent / "quillod")
        self.env = dict(session.env, HOME=str(home), **(env or {}))
        self.home = home
        self.data = home / ".quillory"
        self.config = Path(self.env.get("XDG_CONFIG_HOME") or home / ".config")
        self.output = output
        self.process: subprocess.Popen | None = None

    def start(self, umask: int = -1):
        """`umask` is the program's (by default the test's own)."""
        output = open(self.output, "ab") if self.output else None
        try:
            self.process = subprocess.Popen([str(self.executable)], env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=output, cwd=self.home, umask=umask)
        finally:
            if output:
                output.close()

    def stop(self):
        """Ends the program, then any daemon that it left, each by its own id."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for pid in self.running_daemons():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def output_text(self) -> str:
        return self.output.read_text(errors="replace") if self.output else ""

    # Processes.

    def daemons(self) -> list[tuple[int, list[str]]]:
        """The program's running daemon children: (pid, argv)."""
        return [(pid, argv) for pid, parent, state, argv in process_table()
                if parent == self.process.pid and state not in "ZX"
                and self.daemon_path in argv[:2]]

    def running_daemons(self) -> list[int]:
        """Every live process that runs our copy of the daemon, whoever its parent is now."""
        return [pid for pid, _, state, argv in process_table()
                if state not in "ZX" and self.daemon_path in argv[:2]]

    def wait_for_daemon(self, other_than: set[int] = frozenset(), timeout=10.0) -> int:
        def new_daemon():
            pids = [pid for pid, _ in self.daemons() if pid not in other_than]
            return pids[0] if pids else None
        return wait_until(new_daemon, timeout=timeout, what="a daemon started by quillory")

    # The daemon's side.

    def requests(self) -> list[str]:
        """The request lines that the daemon logged, each with a tab and the body if it had one."""
        try:
            return (self.data / "requests.log").read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_request(self, line: str, timeout=10.0):
        wait_until(lambda: line in self.requests(), timeout=timeout,
                   what=f"the daemon to log {line!r}")

    def call_daemon(self, method: str, path: str, body=None):
        """A request to the daemon's local API, as the program makes it."""
        descriptor = wait_until(self.descriptor, what="local-api.json")
        connection = http.client.HTTPConnection("127.0.0.1", descriptor["port"], timeout=10)
        payload = b"" if body is None else json.dumps(body).encode()
        connection.request(method, path, body=payload,
                           headers={"Host": "quillod", "Connection": "close",
                                    "X-Quillod-Token": descriptor["token"],
                                    "Content-Type": "application/json"})
        answer = connection.getresponse()
        value = json.loads(answer.read())
        connection.close()
        if answer.status != 200:
            raise AssertionError(f"{method} {path} answered {answer.status}: {value}")
        return value

    def descriptor(self) -> dict | None:
        """local-api.json as the daemon wrote it last."""
        try:
            return json.loads((self.data / "local-api.json").read_text())
        except (FileNotFoundError, ValueError):
            return None

    # Windows.

    def own_windows(self) -> list[int]:
        """Every window, at any depth, that names this run's program as its owner."""
        return [window for window in self.session.descendants(self.session.root.id)
                if self.session.property(window, "_NET_WM_PID") == [self.process.pid]]

    def _find_windows(self) -> Windows | None:
        panel = pointer = icon = None
        for window in self.own_windows():
            name = self.session.property(window, "_NET_WM_NAME")
            # The group leader has the program's name too, but no window type.
            if self.session.property(window, "_NET_WM_WINDOW_TYPE") is not None:
                if name == PANEL_TITLE:
                    panel = window
                elif name == POINTER_TITLE:
                    pointer = window
            if self.session.property(window, "_XEMBED_INFO") is not None and self._laid_out(window):
                icon = window
        if panel is None or pointer is None or icon is None:
            return None
        return Windows(panel=panel, pointer=pointer, tray_icon=icon)

    def _laid_out(self, icon: int) -> bool:
        """Embedded in the tray, mapped, and past the 1 x 1 placeholder size."""
        info = self.session.window_info(icon)
        return bool(info and info.mapped and info.rect.width > 1 and self.in_tray(icon))

    def shown(self, window_type: str) -> WindowInfo | None:
        """The program's window of that type (a popup menu, a tooltip) while one shows."""
        for window in self.own_windows():
            info = self.session.window_info(window)
            if (info and info.mapped and f"_NET_WM_WINDOW_TYPE_{window_type}"
                    in self.session.atom_names(window, "_NET_WM_WINDOW_TYPE")):
                return info
        return None

    def open_menu(self) -> WindowInfo | None:
        return self.shown("POPUP_MENU")

    def in_tray(self, window: int) -> bool:
        return any("trayer" in self.session.wm_class(ancestor)
                   for ancestor in self.session.ancestors(window))

    def wait_for_windows(self, timeout=20.0) -> Windows:
        return wait_until(self._find_windows, timeout=timeout,
                          what="the panel, the overlay and the embedded tray icon")

    def info(self, window: int) -> WindowInfo:
        info = self.session.window_info(window)
        if info is None:
            raise AssertionError(f"window {window:#x} is gone")
        return info

    def mapped(self, window: int) -> bool:
        return self.info(window).mapped

    def wait_for_panel_drawn(self, windows: Windows, timeout=10.0) -> Rect:
        """Waits until the open panel shows its page, the logo loaded; gives the panel's place."""
        panel = self.info(windows.panel).rect
        wait_until(lambda: LOGO_YELLOW in self.session.colours(panel), timeout=timeout,
                   what="the panel's page with its logo")
        return panel

    def tray_icon_rect(self, windows: Windows) -> Rect:
        return self.info(windows.tray_icon).rect

    def click_tray_icon(self, windows: Windows, button: int = 1):
        x, y = self.tray_icon_rect(windows).centre
        self.session.click(x, y, button)

    def wait_for_status_polls(self, count: int, timeout=10.0):
        """Waits until the daemon has answered `count` more status requests than now."""
        start = self.requests().count("GET /status HTTP/1.1")
        wait_until(lambda: self.requests().count("GET /status HTTP/1.1") >= start + count,
                   timeout=timeout, what=f"{count} more status requests")


def wait_for_exit(process: subprocess.Popen, timeout: float) -> int:
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"quillory still runs after {timeout} s") from None
