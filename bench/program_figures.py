#!/usr/bin/python3
"""The figures of the real program, one line each: its start-up and what it costs while idle.

The program runs as in the end-to-end scenarios (tests/e2e): installed with the test daemon beside
it as `quillod`, in a private X session with a window manager and an XEmbed tray.

  program_figures.py PROGRAM TEST_DAEMON [--runs N] [--idle-seconds S]
                     [--after-session-seconds S] [--floor FLOOR_PROGRAM] [--env NAME=VALUE ...]

Idle cost is measured twice: before any pointer session, and after the test daemon's pointer demo
(POST /pointer/demo) once the overlay has hidden again and S more seconds have passed. With
--floor, the floor program (bench/floor_app.cpp: the same backend with one tray icon and two empty
web views) is measured in the same session, and the ratio printed. Memory is PSS and USS (private)
per process; each line says whether another WebKit process ran meanwhile, which makes PSS read
low. --env passes a variable to the program, to compare settings.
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

from program import Quillory, install, process_table  # noqa: E402
from xsession import XSession, missing_tools, wait_until  # noqa: E402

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


def foreign_webkit(own: set[int]) -> list[int]:
    """WebKit processes now running that are not the measured program's: while any runs, the
    shared pages of WebKit's libraries are divided among more processes and PSS reads low."""
    return [pid for pid, _, state, argv in process_table()
            if state not in "ZX" and pid not in own and argv
            and Path(argv[0]).name.startswith("WebKit")]


def cpu_ticks(pid: int) -> int:
    stat = Path(f"/proc/{pid}/stat").read_text()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def memory_kib(pid: int) -> tuple[int, int]:
    """PSS, and USS (the pages that only this process maps), in KiB."""
    pss = uss = 0
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name == "Pss":
            pss = int(rest.split()[0])
        elif name in ("Private_Clean", "Private_Dirty"):
            uss += int(rest.split()[0])
    return pss, uss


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


def measure(label: str, processes: dict[int, str], seconds: float, breakdown: int = 0):
    """CPU over `seconds` of idling, then memory, of the named processes; one line each."""
    own = set(processes)
    foreign_before = foreign_webkit(own)
    before = {pid: cpu_ticks(pid) for pid in processes}
    time.sleep(seconds)
    used = {pid: cpu_ticks(pid) - before[pid] for pid in processes}
    memory = {pid: memory_kib(pid) for pid in processes}
    foreign = sorted(set(foreign_before) | set(foreign_webkit(own)))

    def share(ticks: int) -> float:
        return 100.0 * ticks / TICKS / seconds

    host = next(iter(processes))
    print(f"{label}: idle {seconds:.0f} s, CPU host {share(used[host]):.2f} %, all "
          f"{share(sum(used.values())):.2f} % of one core (goals < 0.3 %, < 1 %)")
    parts = [f"{name} {memory[pid][0] / 1024:.0f}/{memory[pid][1] / 1024:.0f}"
             for pid, name in processes.items()]
    total_pss = sum(pss for pss, _ in memory.values()) / 1024
    total_uss = sum(uss for _, uss in memory.values()) / 1024
    quiet = ("no other WebKit process ran" if not foreign else
             f"NOT QUIET: {len(foreign)} other WebKit processes ran ({', '.join(map(str, foreign))})"
             ", so PSS reads low")
    print(f"{label}: PSS/USS MB {', '.join(parts)}; all {total_pss:.0f}/{total_uss:.0f} MB "
          f"(goal PSS < 140 MB); {quiet}")
    if breakdown:
        print_breakdown(label, processes, breakdown)
    return total_pss


def own_processes(pid: int, skip: str | None = None) -> dict[int, str]:
    """The process and its descendants but `skip` (the daemon), by name; the process first."""
    processes = {pid: "host"}
    for child, argv in descendants(pid):
        if skip is None or skip not in argv[:2]:
            processes[child] = Path(argv[0]).name
    return processes


def idle(session, program: Path, daemon: Path, env: dict[str, str], seconds: float,
         after_session: float, breakdown: int) -> tuple[float, float]:
    """The program's idle cost before any pointer session and `after_session` seconds after the
    test daemon's pointer demo has ended; the PSS of both."""
    root = Path(tempfile.mkdtemp(prefix="quillory-bench-"))
    quillory = start(session, root, program, daemon, env)
    try:
        windows = quillory.wait_for_windows()
        quillory.wait_for_status_polls(3)  # the daemon is up and both pages have settled
        processes = own_processes(quillory.process.pid, skip=quillory.daemon_path)
        before = measure("before any pointer session", processes, seconds, breakdown)

        quillory.call_daemon("POST", "/pointer/demo")
        wait_until(lambda: quillory.mapped(windows.pointer), timeout=10,
                   what="the overlay to show for the demo")
        wait_until(lambda: not quillory.mapped(windows.pointer), timeout=20,
                   what="the overlay to hide after the demo")
        time.sleep(after_session)
        processes = own_processes(quillory.process.pid, skip=quillory.daemon_path)
        after = measure(f"{after_session:.0f} s after a pointer session", processes, seconds,
                        breakdown)
        return before, after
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
                       seconds, breakdown)
    finally:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        shutil.rmtree(root, ignore_errors=True)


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
    options = parser.parse_args()
    if missing := missing_tools():
        print(f"missing {' '.join(missing)}; scripts/deps installs them", file=sys.stderr)
        return 2
    env = dict(item.split("=", 1) for item in options.env)
    with XSession() as session:
        runs = [start_up(session, options.program, options.daemon, env)
                for _ in range(options.runs)]
        icons, statuses = zip(*runs)
        print(f"start-up, exec to tray icon in the tray: median {statistics.median(icons) * 1000:.0f}"
              f" ms, slowest {max(icons) * 1000:.0f} ms (goal < 300 ms; {options.runs} runs)")
        print(f"start-up, exec to first status from the daemon: median "
              f"{statistics.median(statuses) * 1000:.0f} ms, slowest {max(statuses) * 1000:.0f} ms"
              f" (goal < 1200 ms; {options.runs} runs)")
        before, after = idle(session, options.program, options.daemon, env, options.idle_seconds,
                             options.after_session_seconds, options.breakdown)
        if options.floor:
            base = floor(session, options.floor, options.idle_seconds, options.breakdown)
            print(f"program / floor, PSS: {before / base:.2f} before any pointer session, "
                  f"{after / base:.2f} after one")
    return 0


if __name__ == "__main__":
    sys.exit(main())
