#!/usr/bin/python3
"""The figures of the real program, one line each: its start-up and what it costs while idle.

The program runs as in the end-to-end scenarios (tests/e2e): installed with the test daemon beside
it as `quillod`, in a private X session with a window manager and an XEmbed tray.

  program_figures.py PROGRAM TEST_DAEMON [--runs N] [--idle-seconds S] [--env NAME=VALUE ...]

--env passes a variable to the program, to compare settings.
"""

import argparse
import os
import shutil
import statistics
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


def cpu_ticks(pid: int) -> int:
    stat = Path(f"/proc/{pid}/stat").read_text()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def pss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


def idle(session, program: Path, daemon: Path, env: dict[str, str], seconds: float):
    root = Path(tempfile.mkdtemp(prefix="quillory-bench-"))
    quillory = start(session, root, program, daemon, env)
    try:
        quillory.wait_for_windows()
        quillory.wait_for_status_polls(3)  # the daemon is up and both pages have settled
        host = quillory.process.pid
        helpers = {pid: Path(argv[0]).name for pid, argv in descendants(host)
                   if quillory.daemon_path not in argv[:2]}
        pids = [host, *helpers]
        before = {pid: cpu_ticks(pid) for pid in pids}
        time.sleep(seconds)
        used = {pid: cpu_ticks(pid) - before[pid] for pid in pids}
        pss = {pid: pss_kib(pid) for pid in pids}
    finally:
        quillory.stop()
        shutil.rmtree(root, ignore_errors=True)

    def share(ticks: int) -> float:
        return 100.0 * ticks / TICKS / seconds

    total = sum(used.values())
    print(f"idle {seconds:.0f} s, test daemon running, both windows loaded: host CPU "
          f"{share(used[host]):.2f} % of one core (goal < 0.3 %); host and "
          f"{len(helpers)} web processes {share(total):.2f} % (goal < 1 %)")
    parts = [f"host {pss[host] / 1024:.0f} MB"]
    parts += [f"{name} {pss[pid] / 1024:.0f} MB" for pid, name in sorted(helpers.items())]
    print(f"idle PSS: {', '.join(parts)}; all {sum(pss.values()) / 1024:.0f} MB "
          f"(goal < 140 MB)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", type=Path)
    parser.add_argument("daemon", type=Path)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=60)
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
        idle(session, options.program, options.daemon, env, options.idle_seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
