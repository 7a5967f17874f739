"""A private X session: Xvfb, a compositing manager, a window manager, a tray and a session bus
of its own.

The tray is trayer (an XEmbed tray), xfce4-panel with only its notification area (which hosts
StatusNotifierItems and XEmbed icons) or none; `start_tray` and `stop_tray` change it later. The
session bus keeps the programs of the session off the machine's own bus, whose tray host would
take their icons.

Each tool is waited for before the next starts; one that ends or does not come up is named,
with what the X server showed then. Every process started here is ended by its own id when the
session closes, also when a test fails, so nothing outlives the run. Window state is read from
the X server itself over a connection of the test's own, never from the program under test;
input comes from xdotool, as a user's would.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import Xlib.display
import Xlib.error
import Xlib.X
import Xlib.Xatom

TOOLS = ("Xvfb", "xcompmgr", "openbox", "trayer", "dbus-daemon", "xdotool", "import", "xmessage",
         "xprop")

# Set on the root window by openbox's start-up command, which it runs just before its main loop.
OPENBOX_RUNNING = "QUILLORY_TEST_OPENBOX_RUNNING"

# xfce4-panel's one panel: its notification area alone, along the bottom edge.
XFCE_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

# xfwm4 as the window manager, keeping new windows from taking the focus unless their time says
# the user asked for them; the session's xcompmgr composites.
XFWM4_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="prevent_focus_stealing" type="bool" value="true"/>
    <property name="use_compositing" type="bool" value="false"/>
  </property>
</channel>
"""

# mate-panel's one panel: its notification area alone, at the right end of a panel along the
# top edge. GLib's keyfile settings backend reads this, so no dconf service is needed.
MATE_PANEL_SETTINGS = """[org/mate/panel/general]
toplevel-id-list=['top']
object-id-list=['notification-area']

[org/mate/panel/toplevels/top]
expand=true
orientation='top'
size=24

[org/mate/panel/objects/notification-area]
object-type='applet'
applet-iid='NotificationAreaAppletFactory::NotificationArea'
toplevel-id='top'
position=0
relative-to-edge='end'
locked=true
"""

# A GTK window showing its first argument, at the place of the next two; kept above other
# windows when the fourth is "above".
GTK_WINDOW_CLASS = "quillory-test-window"
GTK_WINDOW = f"""
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname("{GTK_WINDOW_CLASS}")
window = Gtk.Window(title=sys.argv[1])
window.add(Gtk.Label(label=sys.argv[1]))
window.set_default_size(300, 120)
window.move(int(sys.argv[2]), int(sys.argv[3]))
window.set_keep_above(sys.argv[4] == "above")
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


# tint2's one panel: its notification area alone, an XEmbed tray, along the bottom edge.
TINT2_CONFIG = """panel_items = S
panel_position = bottom center horizontal
panel_size = 100% 32
panel_layer = top
panel_dock = 0
wm_menu = 0
autohide = 0
strut_policy = follow_size
systray_padding = 0 0 2
systray_icon_size = 24
"""


def missing_tools() -> list[str]:
    return [tool for tool in TOOLS if not shutil.which(tool)]


def wait_until(predicate, timeout=10.0, interval=0.02, what="condition"):
    """Polls `predicate` until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int

    @property
    def centre(self) -> tuple[int, int]:
        return self.x + self.width // 2, self.y + self.height // 2

    def contains(self, other: "Rect") -> bool:
        return (self.x <= other.x and self.y <= other.y
                and other.x + other.width <= self.x + self.width
                and other.y + other.height <= self.y + self.height)


MAP_STATES = {Xlib.X.IsUnmapped: "unmapped", Xlib.X.IsUnviewable: "unviewable",
              Xlib.X.IsViewable: "viewable"}


@dataclass(frozen=True)
class WindowInfo:
    id: int
    rect: Rect  # absolute, in screen pixels
    mapped: bool  # viewable: mapped, and every ancestor too
    override_redirect: bool
    parent: int


class XSession:
    def __init__(self, width=1920, height=1080, tray_edge="bottom", tray="trayer",
                 tray_height=32, compositor=True, window_manager="openbox"):
        """`tray` is "trayer", "xfce4-panel", "mate-panel", "tint2" or None; xfce4-panel's and
        tint2's panels are at the bottom, mate-panel's at the top. Without `compositor`
        transparent windows come out black. `window_manager` is "openbox" or "xfwm4" (with its
        focus-stealing prevention on)."""
        self.compositor = compositor
        self.window_manager = window_manager
        self.width = width
        self.height = height
        self.tray_edge = tray_edge
        self.tray_height = tray_height
        self.initial_tray = tray
        self.tray: subprocess.Popen | None = None
        self.display = ""
        self.env: dict[str, str] = {}
        self.bus_address = ""
        self.folder = Path(tempfile.mkdtemp(prefix="quillory-xsession-"))
        self.processes: list[subprocess.Popen] = []
        self.x: Xlib.display.Display | None = None  # the test's own connection
        self.root = None
        self._clock = None  # see server_time

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def spawn(self, argv, **kwargs) -> subprocess.Popen:
        """Starts a process in the session; it is ended when the session closes."""
        kwargs.setdefault("env", self.env)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, **kwargs)
        self.processes.append(process)
        return process

    def run(self, *argv) -> str:
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"{argv} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def _start(self):
        self._connect(f":{self._start_server()}")
        # Without a compositing manager transparent pixels come out black, and the program
        # shows no overlay. It composites once it owns the screen's _NET_WM_CM_S selection.
        if self.compositor:
            selection = f"_NET_WM_CM_S{self.x.get_default_screen()}"
            compositing = self.x.intern_atom(selection)
            self._wait_for_tool(self.spawn(["xcompmgr"]),
                                lambda: self.x.get_selection_owner(compositing) != Xlib.X.NONE,
                                f"an owner of the {selection} selection",
                                lambda: f"the owner of {selection}: none")
        if self.window_manager == "openbox":
            self._start_openbox()
        self._start_bus()
        if self.window_manager == "xfwm4":
            # It reads its settings from xfconfd, which the session bus starts.
            if not shutil.which("xfwm4"):
                raise AssertionError("missing xfwm4; scripts/deps installs it")
            self._wait_for_tool(self.spawn(["xfwm4", "--compositor=off", "--sm-client-disable"]),
                                self._window_manager_check, "its _NET_SUPPORTING_WM_CHECK window",
                                self._window_manager_seen)
        elif self.window_manager != "openbox":
            raise ValueError(self.window_manager)
        if self.initial_tray:
            self.start_tray(self.initial_tray)

    def _start_openbox(self):
        # openbox takes the root window and says so (_NET_SUPPORTING_WM_CHECK) before it has
        # finished starting, and the events that come meanwhile, such as a tray's request to map
        # its window, go into a queue of its own that its main loop looks at only when another
        # event wakes it: a tray started too early would wait for good, unmapped and unmanaged.
        # Its start-up command runs just before that loop and after its last read; what it sets
        # on the root window is one more event too.
        ready = OPENBOX_RUNNING
        process = self.spawn(["openbox", "--sm-disable", "--startup",
                              f"xprop -root -f {ready} 32c -set {ready} 1"])
        self._wait_for_tool(process, lambda: self.property(self.root, ready) == [1],
                            f"its start-up command to set {ready} on the root window",
                            self._window_manager_seen)

    def _window_manager_check(self) -> bool:
        """Whether _NET_SUPPORTING_WM_CHECK names a window that names itself, as a running
        window manager's does."""
        check = (self.property(self.root, "_NET_SUPPORTING_WM_CHECK") or [0])[0]
        return check != 0 and self.property(check, "_NET_SUPPORTING_WM_CHECK") == [check]

    def _window_manager_seen(self) -> str:
        check = [hex(w) for w in self.property(self.root, "_NET_SUPPORTING_WM_CHECK") or []]
        return (f"_NET_SUPPORTING_WM_CHECK {check} (valid: {self._window_manager_check()}),"
                f" {OPENBOX_RUNNING} {self.property(self.root, OPENBOX_RUNNING)}")

    def _wait_for_tool(self, process: subprocess.Popen, ready, what: str, seen):
        """Waits until `ready()` holds; fails naming the tool when it ends first or does not get
        there in time, with `seen()`, what the X server shows then."""
        tool = Path(process.args[0]).name
        try:
            wait_until(lambda: ready() or process.poll() is not None, what=what)
        except AssertionError as error:
            raise AssertionError(f"{tool} did not come up, {error}; seen: {seen()}") from None
        if not ready():
            raise AssertionError(f"{tool} ended with status {process.returncode} before "
                                 f"{what}; seen: {seen()}")

    def _connect(self, display: str):
        """Takes the session's X display: the environment of its programs, and the test's own
        connection."""
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        # The session is X alone, whatever the machine's own desktop is.
        for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "GDK_BACKEND"):
            self.env.pop(name, None)
        self.x = Xlib.display.Display(display)
        self.root = self.x.screen().root

    def _start_bus(self):
        # xfce4-panel's settings daemon is started by the bus, with the bus's environment: its
        # configuration folder is set here.
        config = self.folder / "config"
        panel = config / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-panel.xml"
        panel.parent.mkdir(parents=True)
        panel.write_text(XFCE_PANEL_CONFIG)
        (panel.parent / "xfwm4.xml").write_text(XFWM4_CONFIG)
        read_end, write_end = os.pipe()
        with os.fdopen(read_end, "rb") as pipe:
            try:
                self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--print-address={write_end}"],
                           env=dict(self.env, XDG_CONFIG_HOME=str(config)), pass_fds=(write_end,))
            finally:
                os.close(write_end)
            address = pipe.readline().strip().decode()
        if not address:
            raise AssertionError("dbus-daemon ended before it gave its address")
        self.bus_address = address
        # No accessibility bus: it would be one more bus and daemon per program.
        self.env.update(DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1")

    def start_tray(self, kind: str):
        """Starts the tray ("trayer", "xfce4-panel", "mate-panel" or "tint2") and waits until it
        has taken its strut off the work area."""
        env = self.env
        if kind == "trayer":
            argv = ["trayer", "--edge", self.tray_edge, "--align", "right", "--widthtype",
                    "request", "--height", str(self.tray_height), "--SetDockType", "true",
                    "--SetPartialStrut", "true", "--expand", "true", "--transparent", "false",
                    "--tint", "0x202020"]
        elif kind == "xfce4-panel":
            if not shutil.which("xfce4-panel"):
                raise AssertionError("missing xfce4-panel; scripts/deps installs it")
            # Without a session manager and before it sees a window manager of its liking.
            argv = ["xfce4-panel", "--disable-wm-check"]
        elif kind == "mate-panel":
            if not shutil.which("mate-panel"):
                raise AssertionError("missing mate-panel; scripts/deps installs it")
            config = self.folder / "config"
            settings = config / "glib-2.0" / "settings" / "keyfile"
            settings.parent.mkdir(parents=True, exist_ok=True)
            settings.write_text(MATE_PANEL_SETTINGS)
            argv = ["mate-panel"]
            env = dict(self.env, GSETTINGS_BACKEND="keyfile", XDG_CONFIG_HOME=str(config))
        elif kind == "tint2":
            if not shutil.which("tint2"):
                raise AssertionError("missing tint2; scripts/deps installs it")
            config = self.folder / "tint2rc"
            config.write_text(TINT2_CONFIG)
            argv = ["tint2", "-c", str(config)]
        else:
            raise ValueError(kind)
        self.tray = self.spawn(argv, env=env)
        # A window manager that has just started may not have said what the work area is.
        self._wait_for_tool(self.tray, self._work_area_cut, "the tray's strut in the work area",
                            lambda: self._tray_seen(kind))

    def _work_area_cut(self) -> bool:
        """Whether the work area is known and smaller than the screen, as a tray's strut makes
        it."""
        work = self.work_area()
        return 0 < work.width and 0 < work.height and (work.width, work.height) != (
            self.width, self.height)

    def _tray_seen(self, kind: str) -> str:
        """The work area and the tray's windows: mapped, managed by the window manager, strut."""
        clients = self.property(self.root, "_NET_CLIENT_LIST") or []
        windows = []
        for window in self.descendants(self.root.id):
            if kind.lower() not in (part.lower() for part in self.wm_class(window)):
                continue
            try:
                state = self._window(window).get_attributes().map_state
            except Xlib.error.XError:
                continue
            windows.append(f"{window:#x} {MAP_STATES.get(state, state)}"
                           f"{', managed' if window in clients else ''}, strut "
                           f"{self.property(window, '_NET_WM_STRUT_PARTIAL')}")
        return (f"work area {self.work_area()}; _NET_CLIENT_LIST {[hex(c) for c in clients]}; "
                f"{kind}'s windows: {'; '.join(windows) or 'none'}; {self._window_manager_seen()}")

    def stop_tray(self, how=signal.SIGTERM):
        """Ends the tray with the signal `how` and waits until the work area is whole again."""
        self.tray.send_signal(how)
        self.tray.wait(5)
        self.processes.remove(self.tray)
        self.tray = None
        wait_until(lambda: self.work_area() == Rect(0, 0, self.width, self.height),
                   what="the work area without the tray")

    def kill_tray(self):
        """Ends the tray with SIGKILL, as a crash does: it has no time to hand its icons back, and
        its windows go from under them. Waits until the work area is whole again."""
        self.stop_tray(signal.SIGKILL)

    def _start_server(self) -> str:
        # Xvfb picks a free display itself and writes its number to the pipe, so that parallel
        # sessions never race for one.
        read_end, write_end = os.pipe()
        with os.fdopen(read_end, "rb") as pipe:
            try:
                self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                            f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"],
                           env=dict(os.environ), pass_fds=(write_end,))
            finally:
                os.close(write_end)
            number = pipe.readline().strip()
        if not number:
            raise AssertionError("Xvfb ended before it opened a display")
        return number.decode()

    def kill_server(self):
        """Ends the X server at once, as a crash or the end of a login session does."""
        server = self.processes[0]  # Xvfb is started first
        server.kill()
        server.wait()

    def close(self):
        if self.x is not None:
            # Ctrl-C in a terminal may have ended the X server first.
            try:
                self.x.close()
            except Xlib.error.ConnectionClosedError:
                pass
            self.x = None
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + 3
        for process in reversed(self.processes):
            try:
                process.wait(max(0.05, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes.clear()
        shutil.rmtree(self.folder, ignore_errors=True)

    def colours(self, area: Rect) -> set[tuple[int, int, int]]:
        """The distinct colours on screen in the area, as the compositing manager shows them."""
        image = self.root.get_image(area.x, area.y, area.width, area.height, Xlib.X.ZPixmap,
                                    0xFFFFFFFF)
        data = image.data
        return {(data[i + 2], data[i + 1], data[i]) for i in range(0, len(data), 4)}

    def screenshot(self, path: Path, area: Rect | None = None) -> Path:
        path.parent.mkdir(parents=True, exist_ok=True)
        argv = ["import", "-window", "root"]
        if area is not None:
            argv += ["-crop", f"{area.width}x{area.height}+{area.x}+{area.y}", "+repage"]
        self.run(*argv, str(path))
        return path

    # Window state.

    def _window(self, window: int):
        return self.x.create_resource_object("window", window)

    def children(self, window: int) -> list[int]:
        try:
            return [child.id for child in self._window(window).query_tree().children]
        except Xlib.error.XError:
            return []

    def descendants(self, window: int) -> list[int]:
        found = []
        for child in self.children(window):
            found += [child, *self.descendants(child)]
        return found

    def window_info(self, window: int) -> WindowInfo | None:
        """The window's state, or None when it does not exist (any more)."""
        handle = self._window(window)
        try:
            geometry = handle.get_geometry()
            attributes = handle.get_attributes()
            origin = self.root.translate_coords(handle, 0, 0)
            parent = handle.query_tree().parent
        except Xlib.error.XError:
            return None
        return WindowInfo(id=window,
                          rect=Rect(origin.x, origin.y, geometry.width, geometry.height),
                          mapped=attributes.map_state == Xlib.X.IsViewable,
                          override_redirect=bool(attributes.override_redirect),
                          parent=parent.id if parent else 0)

    def property(self, window, name: str):
        """A property's value: text for strings, a list of numbers otherwise; None when unset."""
        handle = self._window(window) if isinstance(window, int) else window
        try:
            value = handle.get_full_property(self.x.intern_atom(name), Xlib.X.AnyPropertyType)
        except Xlib.error.XError:
            return None
        if value is None:
            return None
        if value.format == 8:
            data = value.value
            return data.decode("utf-8", "replace") if isinstance(data, bytes) else data
        return list(value.value)

    def atom_names(self, window: int, name: str) -> list[str]:
        return [self.x.get_atom_name(atom) for atom in self.property(window, name) or []]

    def wm_class(self, window: int) -> list[str]:
        value = self.property(window, "WM_CLASS") or ""
        return [part for part in value.split("\0") if part]

    def ancestors(self, window: int) -> list[int]:
        chain = []
        info = self.window_info(window)
        while info is not None and info.parent:
            chain.append(info.parent)
            info = self.window_info(info.parent)
        return chain

    def server_time(self) -> int:
        """The X server's time now, as a client learns it: the time of a property change on a
        window of the test's own, which nobody sees."""
        if self._clock is None:
            self._clock = self.root.create_window(-1, -1, 1, 1, 0, 0,
                                                  window_class=Xlib.X.InputOnly,
                                                  event_mask=Xlib.X.PropertyChangeMask)
        atom = self.x.intern_atom("QUILLORY_TEST_TIME")
        self._clock.change_property(atom, Xlib.Xatom.INTEGER, 32, [0])
        while True:
            event = self.x.next_event()
            if (event.type == Xlib.X.PropertyNotify and event.window == self._clock
                    and event.atom == atom):
                return event.time

    def focused_window(self) -> int:
        focus = self.x.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id

    def has_focus(self, window: int) -> bool:
        """Whether the keyboard focus is on the window or on one inside it."""
        focused = self.focused_window()
        return focused == window or window in self.ancestors(focused)

    def work_area(self) -> Rect:
        x, y, width, height = (self.property(self.root, "_NET_WORKAREA") or [0, 0, 0, 0])[:4]
        return Rect(x, y, width, height)

    def clients(self, wm_class: str) -> list[int]:
        """Windows of the given WM_CLASS instance name, at any depth."""
        return [window for window in self.descendants(self.root.id)
                if self.wm_class(window)[:1] == [wm_class]]

    def open_window(self, text: str, x: int, y: int) -> int:
        """An ordinary window of another program, mapped and given the focus by the window
        manager: the user's work."""
        self.spawn(["xmessage", "-geometry", f"+{x}+{y}", "-buttons", "", text])
        # xmessage names no process on its window; a session shows one such window at a time.
        return self._focused_client("xmessage")

    def open_gtk_window(self, text: str, x: int, y: int, above: bool = False) -> int:
        """Like `open_window`, but a GTK window, which tells the window manager when its user
        acted in it last (_NET_WM_USER_TIME), as most programs' windows do; kept above other
        windows if `above`."""
        self.spawn([sys.executable, "-c", GTK_WINDOW, text, str(x), str(y),
                    "above" if above else "normal"])
        return self._focused_client(GTK_WINDOW_CLASS)

    def _focused_client(self, wm_class: str) -> int:
        """The mapped window of that class, once the window manager has given it the focus."""
        window = wait_until(lambda: next((w for w in self.clients(wm_class)
                                          if (info := self.window_info(w)) and info.mapped), None),
                            what="the other window")
        wait_until(lambda: self.has_focus(window), what="the other window to get the focus")
        return window

    # Input, as a user gives it.

    def click(self, x: int, y: int, button: int = 1):
        self.move_pointer(x, y)
        self.run("xdotool", "click", str(button))

    def move_pointer(self, x: int, y: int):
        # xdotool's own --sync waits for motion, which never comes when the pointer is there.
        if self.pointer() != (x, y):
            self.run("xdotool", "mousemove", str(x), str(y))
            wait_until(lambda: self.pointer() == (x, y), what=f"the pointer at {x}, {y}")

    def pointer(self) -> tuple[int, int]:
        where = self.root.query_pointer()
        return where.root_x, where.root_y

    def type_text(self, text: str):
        self.run("xdotool", "type", "--delay", "30", text)

    def key(self, *keys: str):
        self.run("xdotool", "key", *keys)


def main(argv: list[str]) -> int:
    """xsession.py COMMAND [ARGUMENT...]: runs the command in a private session and gives its exit
    status. The environment sets the session up: QUILLORY_X_SCREEN (WIDTHxHEIGHTxDEPTH, default
    1280x800x24), QUILLORY_X_COMPOSITOR=none, QUILLORY_X_TRAY (trayer, the default, xfce4-panel
    or none) and QUILLORY_X_TRAY_HEIGHT (default 24). A GLib critical aborts the command's
    programs unless G_DEBUG says otherwise."""
    if not argv:
        print(main.__doc__, file=sys.stderr)
        return 2
    if missing := missing_tools():
        print(f"xsession.py: missing {' '.join(missing)}; scripts/deps installs them",
              file=sys.stderr)
        return 2
    width, height, _ = os.environ.get("QUILLORY_X_SCREEN", "1280x800x24").split("x")
    tray = os.environ.get("QUILLORY_X_TRAY", "trayer")
    with XSession(width=int(width), height=int(height),
                  tray=None if tray == "none" else tray,
                  tray_height=int(os.environ.get("QUILLORY_X_TRAY_HEIGHT", "24")),
                  compositor=os.environ.get("QUILLORY_X_COMPOSITOR") != "none") as session:
        env = dict(session.env)
        env.setdefault("G_DEBUG", "fatal-criticals")
        return subprocess.run(argv, env=env).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
