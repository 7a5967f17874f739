"""A private Wayland session: sway on its headless backend, with its Xwayland and a session bus
of its own.

X11 programs (quillory itself) run on sway's Xwayland display, and the session's X side is read
and driven as XSession's is, over the test's own X connection. Wayland-native programs run as the
compositor's user: sway refuses to run as root, so when the tests run as root the compositor and
its Wayland clients run as the system user that scripts/deps makes. The headless backend has no
input devices: keys come from wtype's virtual keyboard, and the screen as the compositor shows it
from grim.

Every process started here is ended by its own id when the session closes.
"""

import os
import pwd
import re
import shutil
import subprocess
import tempfile
import threading
from pathlib import Path

from xsession import Rect, XSession, wait_until

TOOLS = ("sway", "Xwayland", "wtype", "grim", "xhost", "dbus-daemon")
# The owner of the compositor when the tests run as root (made by scripts/deps).
COMPOSITOR_USER = "quillory-wayland"

# A window of a Wayland-native program with one text entry, which says on its standard output
# when it gets and loses the keyboard focus and what the entry holds.
ENTRY_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk

def say(*words):
    print(*words, flush=True)

window = Gtk.Window(title="the user's work")
entry = Gtk.Entry()
window.add(entry)
window.connect("focus-in-event", lambda *_: say("focus-in"))
window.connect("focus-out-event", lambda *_: say("focus-out"))
window.connect("map-event", lambda *_: say("mapped"))
entry.connect("changed", lambda *_: say("text", entry.get_text()))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


def missing_tools() -> list[str]:
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if os.geteuid() == 0:
        try:
            pwd.getpwnam(COMPOSITOR_USER)
        except KeyError:
            missing.append(f"the user {COMPOSITOR_USER}")
    return missing


class WaylandWindow:
    """A Wayland-native window with a text entry; what it said is gathered as it comes."""

    def __init__(self, process: subprocess.Popen):
        self.process = process
        self.lines: list[str] = []
        self._lock = threading.Lock()
        # Ends at the end of the output, when the session ends the program.
        threading.Thread(target=self._gather, daemon=True).start()

    def _gather(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))
        self.process.stdout.close()

    def said(self) -> list[str]:
        with self._lock:
            return list(self.lines)

    def has_focus(self) -> bool:
        focus = [line for line in self.said() if line in ("focus-in", "focus-out")]
        return focus[-1:] == ["focus-in"]

    def text(self) -> str | None:
        texts = [line[5:] for line in self.said() if line.startswith("text ")]
        return texts[-1] if texts else None


class Keyboard:
    """wtype's virtual keyboard. It takes its text from its standard input and types it only
    when that ends, so the keyboard is there, and the focused window has the keyboard focus, from
    the start until the text is typed."""

    def __init__(self, process: subprocess.Popen):
        self.process = process

    def type(self, text: str):
        self.process.stdin.write(text.encode())
        self.process.stdin.close()
        if self.process.wait(10) != 0:
            raise AssertionError(f"wtype failed ({self.process.returncode})")


class SwaySession(XSession):
    def __init__(self, width=1920, height=1080):
        super().__init__(width=width, height=height, tray=None, compositor=False)
        # The compositor's own folder: its configuration and its runtime folder. Another user
        # may not reach into the test's temporary folder, so that one's is in the system's.
        self.shared = (Path(tempfile.mkdtemp(prefix="quillory-sway-", dir="/tmp"))
                       if os.geteuid() == 0 else self.folder)
        self.runtime = self.shared / "run"
        self.wayland_env: dict[str, str] = {}
        self._as_compositor: dict = {}

    def _start(self):
        self.shared.chmod(0o755)
        self.runtime.mkdir(mode=0o700)
        if os.geteuid() == 0:
            user = pwd.getpwnam(COMPOSITOR_USER)
            os.chown(self.runtime, user.pw_uid, user.pw_gid)
            self._as_compositor = {"user": user.pw_uid, "group": user.pw_gid,
                                   "extra_groups": []}
            # Xwayland puts its socket there; made by a user other than root, it would keep
            # root's X servers out.
            os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        me = pwd.getpwuid(os.geteuid()).pw_name
        ready = self.runtime / "ready"
        config = self.shared / "sway.config"
        # Xwayland lets in only its own user; the test and quillory may be another.
        config.write_text(
            "xwayland force\n"
            f"output HEADLESS-1 resolution {self.width}x{self.height}\n"
            f"exec sh -c 'xhost +si:localuser:{me} >/dev/null"
            f" && echo \"$DISPLAY $WAYLAND_DISPLAY\" > {ready}.new && mv {ready}.new {ready}'\n")
        config.chmod(0o644)
        base = {"PATH": "/usr/bin:/bin", "HOME": str(self.runtime), "LANG": "C.UTF-8",
                "XDG_RUNTIME_DIR": str(self.runtime)}
        self.spawn(["sway", "--config", str(config)],
                   env=dict(base, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                            WLR_RENDERER="pixman"),
                   **self._as_compositor)
        # The compositor's user may read nothing of the test's, so readiness is its own file.
        display, wayland = wait_until(lambda: ready.exists() and ready.read_text().split(),
                                      timeout=20, what="sway and its Xwayland")
        self.wayland_env = dict(base, WAYLAND_DISPLAY=wayland, GDK_BACKEND="wayland",
                                NO_AT_BRIDGE="1")
        # quillory sees the X side only, as on a desktop it is started on with X forced.
        self._connect(display)
        self._start_bus()

    def close(self):
        super().close()
        shutil.rmtree(self.shared, ignore_errors=True)

    def spawn_wayland(self, argv, **kwargs) -> subprocess.Popen:
        """Starts a Wayland-native program of the compositor's user in the session."""
        return self.spawn(argv, env=self.wayland_env, **self._as_compositor, **kwargs)

    def open_wayland_window(self) -> WaylandWindow:
        """A Wayland-native window with a text entry, mapped and tiled over the whole output
        (the only window there), with the keyboard focus: the user's work."""
        window = WaylandWindow(self.spawn_wayland(["/usr/bin/python3", "-c", ENTRY_WINDOW],
                                                  stdout=subprocess.PIPE, text=True))
        wait_until(lambda: "mapped" in window.said(), what="the Wayland window to map")
        return window

    def keyboard(self) -> Keyboard:
        """A keyboard plugged in: the focused window gets the keyboard focus."""
        return Keyboard(self.spawn_wayland(["wtype", "-"], stdin=subprocess.PIPE))

    def _grim(self, kind: str, area: Rect | None) -> bytes:
        """The screen as the compositor shows it, as an image of that kind (grim's -t)."""
        where = [] if area is None else ["-g", f"{area.x},{area.y} {area.width}x{area.height}"]
        shot = subprocess.run(["grim", "-t", kind, *where, "-"], env=self.wayland_env,
                              capture_output=True, timeout=30, **self._as_compositor)
        if shot.returncode != 0:
            raise AssertionError(f"grim failed: {shot.stderr.decode(errors='replace')}")
        return shot.stdout

    def screenshot(self, path: Path, area: Rect | None = None) -> Path:
        # Xwayland's root window holds no picture: only the compositor has the whole screen.
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(self._grim("png", area))
        return path

    def shown_colours(self, area: Rect) -> set[tuple[int, int, int]]:
        """The distinct colours in the area as the compositor shows it."""
        image = self._grim("ppm", area)
        # A binary PPM: P6, width, height, the largest value, one white-space byte, pixels.
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", image)
        if header is None:
            raise AssertionError("grim gave no 8-bit PPM image")
        pixels = image[header.end():]
        size = int(header[1]) * int(header[2]) * 3
        return {tuple(pixels[i:i + 3]) for i in range(0, size, 3)}
