#!/usr/bin/python3
"""The figures of the real program, one line each: its start-up and what it costs while idle.

The program runs as in the end-to-end scenarios (tests/e2e): installed with the test daemon beside
it as `quillod`, in a private X session with a window manager and an XEmbed tray.

  program_figures.py PROGRAM TEST_DAEMON [--runs N] [--idle-seconds S]
                     [--after-session-seconds S] [--floor FLOOR_PROGRAM] [--env NAME=VALUE ...]
                     [--before OTHER_PROGRAM] [--sizes WxH,...]

Idle cost is measured twice: before any pointer session, and after the test daemon's pointer demo
(POST /pointer/demo) once the overlay has hidden again and S more seconds have passed. With
--floor, the floor program (bench/floor_app.cpp: the same backend with one tray icon and two empty
web views) is measured in the same session, and the ratio printed. Memory is PSS and USS (private)
per process, and private memory as Pss_Anon + Pss_Shmem, which other processes do not change; each
line says whether another WebKit process ran meanwhile, which makes PSS read low. During the demo
the frames that show where the hand moves are counted (a capture that differs from the one before
it is a frame), and the time from the overlay's map to the hand drawn at the cursor is taken. --env passes a variable to the program, to compare
settings.

With --before, another build of the program (the one before a change) is measured in the same
X sessions, one after the other, and a table of both is printed; --sizes gives the screen sizes
of those sessions (default 1920x1080).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))

import Xlib.X  # noqa: E402

from program import Quillory, install, process_table  # noqa: E402
from xsession import Rect, XSession, missing_tools, wait_until  # noqa: E402

STATUS = "GET /status HTTP/1.1"
TICKS = os.sysconf("SC_CLK_TCK")


def start(session, root: Path, program: Path, daemon: Path, env: dict[str, str]) -> Quillory:
    home = root / "home"
    home.mkdir(parents=True, exist_ok=True)
    quillory = Quillory(session, install(root / "bin", program, daemon), home,
                        env={"XDG_CONFIG_HOME": str(home / ".config"), **env},
                        output=root / "output.txt")
    quillory.start()
    return quillory


def tray_icon_laid_out(quillory: Quillory) -> bool:
    return any(quillory.session.property(window, "_XEMBED_INFO") is not None
               and quillory._laid_out(window) for window in quillory.own_windows())


def start_up(session, program: Path, daemon: Path, env: dict[str, str]) -> tuple[float, float]:
    """Seconds from exec to the tray icon in the tray, and to the first status the daemon
    answers (the poller's or the panel's own request; either is drawn as it arrives)."""
    root = Path(tempfile.mkdtemp(prefix="quillory-bench-"))
    quillory = start(session, root, program, daemon, env)
    began = time.monotonic()
    try:
        icon = status = None
        while icon is None or status is None:
            now = time.monotonic()
            if now - began > 20:
                raise AssertionError("no tray icon or no status within 20 s")
            if icon is None and tray_icon_laid_out(quillory):
                icon = now - began
            if status is None and STATUS in quillory.requests():
                status = now - began
            time.sleep(0.005)
        return icon, status
    finally:
        quillory.stop()
        shutil.rmtree(root, ignore_errors=True)


def descendants(pid: int) -> list[tuple[int, list[str]]]:
    table = process_table()
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, child_parent, state, argv in table:
            if child_parent == parent and state not in "ZX":
                found.append((child, argv))
                frontier.append(child)
    return found


def maps_webkit(pid: int) -> bool:
    try:
        return "libwebkit2gtk" in Path(f"/proc/{pid}/maps").read_text()
    except OSError:
        return False  # gone, or not ours to read


def foreign_webkit(own: set[int]) -> list[int]:
    """Processes now running, not the measured program's, that map WebKit's library (its own
    processes, and other programs built on it): while any runs, the shared pages of WebKit's
    libraries are divided among more processes and PSS reads low."""
    return [pid for pid, _, state, argv in process_table()
            if state not in "ZX" and pid not in own and argv
            and (Path(argv[0]).name.startswith("WebKit") or maps_webkit(pid))]


def cpu_ticks(pid: int) -> int:
    stat = Path(f"/proc/{pid}/stat").read_text()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def memory_kib(pid: int) -> tuple[int, int, int]:
    """PSS, USS (the pages that only this process maps) and private memory (Pss_Anon +
    Pss_Shmem: what the process made itself, which other processes do not divide), in KiB."""
    pss = uss = private = 0
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name == "Pss":
            pss = int(rest.split()[0])
        elif name in ("Private_Clean", "Private_Dirty"):
            uss += int(rest.split()[0])
        elif name in ("Pss_Anon", "Pss_Shmem"):
            private += int(rest.split()[0])
    return pss, uss, private


def pss_by_mapping(pid: int) -> dict[str, int]:
    """PSS in KiB by what is mapped: a file's name, or the kind of anonymous memory."""
    sums: dict[str, int] = {}
    name = ""
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        fields = line.split()
        if not fields[0].endswith(":"):  # a mapping's header: range, perms, offset, dev, inode, path
            name = Path(fields[5]).name if len(fields) > 5 else "[anonymous]"
            if name.startswith("memfd:") or name.startswith("/dev/dri"):
                name = "[graphics buffers]"
        elif fields[0] == "Pss:":
            sums[name] = sums.get(name, 0) + int(fields[1])
    return sums


def print_breakdown(label: str, processes: dict[int, str], top: int):
    for pid, name in processes.items():
        sums = sorted(pss_by_mapping(pid).items(), key=lambda item: -item[1])
        print(f"{label}: {name} PSS by mapping: " + ", ".join(
            f"{mapping} {kib / 1024:.1f}" for mapping, kib in sums[:top] if kib >= 512) + " MB")


def measure(label: str, processes: dict[int, str], seconds: float, breakdown: int = 0) -> dict:
    """CPU over `seconds` of idling, then memory, of the named processes; one line each. Gives
    the figures: pss, uss, private (MB), cpu_host, cpu_all (% of one core), quiet."""
    own = set(processes)
    foreign_before = foreign_webkit(own)
    before = {pid: cpu_ticks(pid) for pid in processes}
    time.sleep(seconds)
    # A process that ended meanwhile (a web process let go) counts no more.
    processes = {pid: name for pid, name in processes.items() if Path(f"/proc/{pid}").exists()}
    used = {pid: cpu_ticks(pid) - before[pid] for pid in processes}
    memory = {pid: memory_kib(pid) for pid in processes}
    foreign = sorted(set(foreign_before) | set(foreign_webkit(own)))

    def share(ticks: int) -> float:
        return 100.0 * ticks / TICKS / seconds

    host = next(iter(processes))
    figures = {
        "pss": sum(m[0] for m in memory.values()) / 1024,
        "uss": sum(m[1] for m in memory.values()) / 1024,
        "private": sum(m[2] for m in memory.values()) / 1024,
        "cpu_host": share(used[host]),
        "cpu_all": share(sum(used.values())),
        "quiet": not foreign,
        "processes": len(processes),
    }
    print(f"{label}: idle {seconds:.0f} s, CPU host {figures['cpu_host']:.2f} %, all "
          f"{figures['cpu_all']:.2f} % of one core (goals < 0.3 %, < 1 %)")
    parts = [f"{name} {memory[pid][0] / 1024:.0f}/{memory[pid][1] / 1024:.0f}"
             f"/{memory[pid][2] / 1024:.0f}" for pid, name in processes.items()]
    quiet = ("no other process with WebKit ran" if not foreign else
             f"NOT QUIET: {len(foreign)} other processes with WebKit ran ({', '.join(map(str, foreign))})"
             ", so PSS reads low")
    print(f"{label}: PSS/USS/private MB {', '.join(parts)}; all {figures['pss']:.0f}/"
          f"{figures['uss']:.0f}/{figures['private']:.0f} MB; {quiet}")
    if breakdown:
        print_breakdown(label, processes, breakdown)
    return figures


def hand_drawn(session, area: Rect) -> bool:
    """Whether the pointer page's hand (its yellow, #FCEA2B, blended while it fades in) shows
    in the area."""
    return any(r > 200 and g > 180 and b < 120 for r, g, b in session.colours(area))


# The hand's yellow at full opacity, as a captured pixel's bytes (blue, green, red).
HAND_PIXEL = bytes((0x2B, 0xEA, 0xFC))


class FrameCounter:
    """Counts the frames that show on screen in an area: each capture that differs from the one
    before it is a new frame. The count is bounded by how fast the area can be captured (some
    100 times a second here), which the same counter gives every program it compares."""

    def __init__(self, session, area: Rect):
        self.session = session
        self.area = area
        self.last = None
        self.times: list[float] = []

    def poll(self):
        image = self.session.root.get_image(self.area.x, self.area.y, self.area.width,
                                            self.area.height, Xlib.X.ZPixmap, 0xFFFFFFFF).data
        if self.last is not None and image != self.last:
            self.times.append(time.monotonic())
        self.last = image
        return image


def pointer_session(session, quillory: Quillory, windows) -> dict:
    """The test daemon's demo: the time from the overlay's map to the hand drawn at the cursor,
    and the overlay's frames per second while it showed (mean) and in its busiest second."""
    start = (session.width // 2 + 300, session.height // 2 + 200)
    session.move_pointer(*start)
    at_start = Rect(start[0], start[1], 80, 80)
    # Where the demo's hand moves, clicks and drags: from (640, 360) to (960, 540).
    frames = FrameCounter(session, Rect(560, 300, 480, 320))
    quillory.call_daemon("POST", "/pointer/demo")
    mapped = drawn = None
    began = time.monotonic()
    while True:
        image = frames.poll()
        now = time.monotonic()
        if now - began > 40:
            raise AssertionError("the demo did not end within 40 s")
        showing = quillory.mapped(windows.pointer)
        if mapped is None and showing:
            mapped = now
        # The hand at the cursor, or already on its way when the first move came first.
        if mapped is not None and drawn is None and (HAND_PIXEL in image
                                                     or hand_drawn(session, at_start)):
            drawn = time.monotonic()
        if mapped is not None and not showing:
            hidden = now
            break
    shown = [t for t in frames.times if mapped <= t <= hidden]
    busiest = max((sum(1 for u in shown if t <= u < t + 1) for t in shown), default=0)
    return {
        "first_frame": None if drawn is None else drawn - mapped,
        "fps": len(shown) / (hidden - mapped),
        "fps_busiest": busiest,
        "shown": hidden - mapped,
    }


def own_processes(pid: int, skip: str | None = None) -> dict[int, str]:
    """The process and its descendants but `skip` (the daemon), by name; the process first."""
    processes = {pid: "host"}
    for child, argv in descendants(pid):
        if skip is None or skip not in argv[:2]:
            processes[child] = Path(argv[0]).name
    return processes


def idle(session, program: Path, daemon: Path, env: dict[str, str], seconds: float,
         after_session: float, breakdown: int) -> dict:
    """The program's idle cost before any pointer session and `after_session` seconds after the
    test daemon's pointer demo has ended, and the demo's own figures."""
    root = Path(tempfile.mkdtemp(prefix="quillory-bench-"))
    # One step a second: each move, click and drag plays out before the next comes.
    quillory = start(session, root, program, daemon, {"QUILLOD_TEST_DEMO_STEP_MS": "1000", **env})
    try:
        windows = quillory.wait_for_windows()
        quillory.wait_for_status_polls(3)  # the daemon is up and both pages have settled
        processes = own_processes(quillory.process.pid, skip=quillory.daemon_path)
        before = measure("before any pointer session", processes, seconds, breakdown)
        demo = pointer_session(session, quillory, windows)
        first = "never seen" if demo["first_frame"] is None else f"{demo['first_frame']:.2f} s"
        print(f"pointer demo: shown {demo['shown']:.1f} s, map to the hand drawn {first}, "
              f"{demo['fps']:.1f} frames/s while shown, {demo['fps_busiest']} in the busiest "
              "second")
        time.sleep(after_session)
        processes = own_processes(quillory.process.pid, skip=quillory.daemon_path)
        after = measure(f"{after_session:.0f} s after a pointer session", processes, seconds,
                        breakdown)
        return {"before": before, "after": after, "demo": demo}
    finally:
        quillory.stop()
        shutil.rmtree(root, ignore_errors=True)


def floor(session, floor_program: Path, seconds: float, breakdown: int) -> float:
    """The same figures for the floor program: the backend, a tray icon and two empty views."""
    root = Path(tempfile.mkdtemp(prefix="quillory-floor-"))
    home = root / "home"
    home.mkdir(parents=True)
    process = subprocess.Popen([str(floor_program.resolve())], env=dict(session.env, HOME=str(home)),
                               stdin=subprocess.DEVNULL, cwd=home)
    try:
        def settled():
            children = own_processes(process.pid)
            names = set(children.values())
            return children if {"WebKitWebProcess", "WebKitNetworkProcess"} <= names else None
        wait_until(settled, timeout=20, what="the floor program's web processes")
        time.sleep(5)  # the empty pages load and settle
        return measure("floor (backend, tray icon, two empty views)", own_processes(process.pid),
                       seconds, breakdown)["pss"]
    finally:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        shutil.rmtree(root, ignore_errors=True)


def comparison_table(results: dict[tuple[str, str], dict]) -> str:
    """Markdown: one row per figure, one column per program and screen size."""
    columns = list(results)
    header = "| figure | " + " | ".join(f"{name}, {size}" for name, size in columns) + " |"
    rule = "|---|" + "---|" * len(columns)

    def row(label, value):
        return f"| {label} | " + " | ".join(value(results[c]) for c in columns) + " |"

    def quiet(figures):
        return "" if figures["quiet"] else " (not quiet)"

    def first(r):
        return "never seen" if r["demo"]["first_frame"] is None else f"{r['demo']['first_frame']:.2f} s"

    rows = [
        row("private MB (Pss_Anon + Pss_Shmem), idle before a session",
            lambda r: f"{r['before']['private']:.0f}"),
        row("private MB, idle 30 s after a session", lambda r: f"{r['after']['private']:.0f}"),
        row("private MB, after − before",
            lambda r: f"**{r['after']['private'] - r['before']['private']:+.0f}**"),
        row("PSS MB, idle before a session",
            lambda r: f"{r['before']['pss']:.0f}{quiet(r['before'])}"),
        row("PSS MB, idle after a session", lambda r: f"{r['after']['pss']:.0f}{quiet(r['after'])}"),
        row("processes after a session (host and WebKit's)",
            lambda r: f"{r['after']['processes']}"),
        row("CPU % host / all, idle before a session",
            lambda r: f"{r['before']['cpu_host']:.2f} / {r['before']['cpu_all']:.2f}"),
        row("CPU % host / all, idle after a session",
            lambda r: f"{r['after']['cpu_host']:.2f} / {r['after']['cpu_all']:.2f}"),
        row("demo: overlay map to the hand drawn", first),
        row("demo: frames/s while shown (busiest second)",
            lambda r: f"{r['demo']['fps']:.1f} ({r['demo']['fps_busiest']})"),
    ]
    return "\n".join([header, rule, *rows])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", type=Path)
    parser.add_argument("daemon", type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--after-session-seconds", type=float, default=30)
    parser.add_argument("--floor", type=Path, help="the floor program (bench/floor_app.cpp)")
    parser.add_argument("--breakdown", type=int, default=0, metavar="N",
                        help="also print each process's N largest mappings by PSS")
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--before", type=Path, help="the program before a change, to compare")
    parser.add_argument("--sizes", default="1920x1080",
                        help="screen sizes of the idle measurements, WxH separated by commas")
    options = parser.parse_args()
    if missing := missing_tools():
        print(f"missing {' '.join(missing)}; scripts/deps installs them", file=sys.stderr)
        return 2
    env = dict(item.split("=", 1) for item in options.env)
    sizes = [tuple(int(n) for n in size.split("x")) for size in options.sizes.split(",")]
    programs = [("before", options.before)] if options.before else []
    programs.append(("after" if options.before else "program", options.program))
    results: dict[tuple[str, str], dict] = {}
    for index, (width, height) in enumerate(sizes):
        with XSession(width=width, height=height) as session:
            print(f"--- screen {width} x {height} ---")
            if index == 0 and options.runs > 0:
                for name, program in programs:
                    runs = [start_up(session, program, options.daemon, env)
                            for _ in range(options.runs)]
                    icons, statuses = zip(*runs)
                    print(f"{name}: start-up, exec to tray icon in the tray: median "
                          f"{statistics.median(icons) * 1000:.0f} ms, slowest "
                          f"{max(icons) * 1000:.0f} ms (goal < 300 ms; {options.runs} runs)")
                    print(f"{name}: start-up, exec to first status from the daemon: median "
                          f"{statistics.median(statuses) * 1000:.0f} ms, slowest "
                          f"{max(statuses) * 1000:.0f} ms (goal < 1200 ms; {options.runs} runs)")
            for name, program in programs:
                print(f"{name}:")
                results[(name, f"{width} × {height}")] = idle(
                    session, program, options.daemon, env, options.idle_seconds,
                    options.after_session_seconds, options.breakdown)
            if options.floor and index == 0:
                base = floor(session, options.floor, options.idle_seconds, options.breakdown)
                for name, _ in programs:
                    r = results[(name, f"{width} × {height}")]
                    print(f"{name}: program / floor, PSS: {r['before']['pss'] / base:.2f} before "
                          f"any pointer session, {r['after']['pss'] / base:.2f} after one")
    print(comparison_table(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
