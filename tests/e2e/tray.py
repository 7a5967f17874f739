"""The program's tray icon in whichever tray it shows: its XEmbed icon windows and its
StatusNotifierItem's bus names, the panel window, and the icon's place on screen."""

import Xlib.X

from program import PANEL_TITLE, Quillory
from test_panel import expected_panel_origin
from xsession import Rect, XSession, wait_until

NO_TRAY_NOTICE = "quillory: no system tray is running; its icon appears when one starts\n"
TRAY_YELLOW = (0xFD, 0xEA, 0x2B)  # the hand of the normal tray picture
TRAY_HOSTS = ("trayer", "xfce4-panel", "tint2")


def embedded_icons(program: Quillory) -> list[int]:
    """The program's XEmbed icons that a tray shows: embedded, mapped and laid out."""
    session = program.session
    icons = []
    for window in program.own_windows():
        info = session.window_info(window)
        if (session.property(window, "_XEMBED_INFO") is not None and info and info.mapped
                and info.rect.width > 1
                and any(host in session.wm_class(ancestor) for ancestor in session.ancestors(window)
                        for host in TRAY_HOSTS)):
            icons.append(window)
    return icons


def item_names(bus, program: Quillory) -> list[str]:
    """The program's StatusNotifierItem names on the bus."""
    prefix = f"org.kde.StatusNotifierItem-{program.process.pid}-"
    names = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "ListNames")[0]
    return [name for name in names if name.startswith(prefix)]


def icons_shown(bus, program: Quillory) -> tuple[int, int]:
    """(XEmbed icons in a tray, StatusNotifierItems on the bus): never both at once.

    The X server and the bus are asked one after the other, so the bus is asked before and
    after: an item's name held at both times was held all along (each item has a name of its
    own), also while the icons were counted."""
    before = set(item_names(bus, program))
    icons = embedded_icons(program)
    after = set(item_names(bus, program))
    if icons and before & after:
        raise AssertionError(f"two icons at once: XEmbed {icons}, items {before & after}")
    return len(icons), len(after)


def panel_window(program: Quillory) -> int:
    def find():
        for window in program.own_windows():
            if (program.session.property(window, "_NET_WM_WINDOW_TYPE") is not None
                    and program.session.property(window, "_NET_WM_NAME") == PANEL_TITLE):
                return window
        return None
    return wait_until(find, what="the panel window")


def wait_for_panel_at_click(program: Quillory, panel: int, at: tuple[int, int],
                            scale: int = 1) -> Rect:
    """Waits for the panel to open next to a click at `at` (the 1 x 1 rectangle there, as for a
    tray host that gives no icon rectangle) and gives its place."""
    place = expected_panel_origin(Rect(*at, 1, 1), program.session.work_area(), scale)
    # The window manager may map it where it was, then move it.
    wait_until(lambda: program.mapped(panel)
               and (program.info(panel).rect.x, program.info(panel).rect.y) == place,
               what=f"the panel to open at {place}")
    return program.info(panel).rect


def colour_box(session: XSession, area: Rect, colour: tuple[int, int, int]) -> Rect | None:
    """The smallest rectangle around the pixels of that colour in the area, if any."""
    image = session.root.get_image(area.x, area.y, area.width, area.height, Xlib.X.ZPixmap,
                                0xFFFFFFFF)
    data = image.data
    xs, ys = [], []
    for i in range(0, len(data), 4):
        if (data[i + 2], data[i + 1], data[i]) == colour:
            xs.append((i // 4) % area.width)
            ys.append((i // 4) // area.width)
    if not xs:
        return None
    return Rect(area.x + min(xs), area.y + min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def bottom_strip(session: XSession) -> Rect:
    """The screen below the work area, where a tray at the bottom edge is."""
    work = session.work_area()
    return Rect(0, work.y + work.height, session.width, session.height - work.y - work.height)
