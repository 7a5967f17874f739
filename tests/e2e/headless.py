#!/usr/bin/python3
"""quillory on a machine without a display: runs it in a private X session with a window manager
and a tray, opens its panel, writes a screenshot and keeps running until interrupted.

Usage: headless.py PROGRAM SCREENSHOT
"""

import os
import signal
import sys
import time
from pathlib import Path

from program import Quillory
from xsession import XSession, missing_tools, wait_until


def main(executable: Path, screenshot: Path) -> int:
    if missing := missing_tools():
        print(f"missing {' '.join(missing)}; scripts/deps installs them", file=sys.stderr)
        return 1
    # Ctrl-C, also when started in the background, and a stop request leave through the
    # clean-up below.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with XSession() as session:
        program = Quillory(session, executable, Path(os.environ.get("HOME", ".")))
        program.start()
        try:
            windows = program.wait_for_windows(timeout=60)
            program.click_tray_icon(windows)
            wait_until(lambda: program.mapped(windows.panel), timeout=30, what="the panel")
            program.wait_for_panel_drawn(windows, timeout=30)
            time.sleep(1.5)  # so that the panel shows the daemon's first status
            session.screenshot(screenshot)
            print(f"quillory runs in a private X session on display {session.display}, its tray "
                  f"icon at the bottom right with the panel open above it.\n"
                  f"Screenshot: {screenshot}\nCtrl-C ends it.", flush=True)
            while program.process.poll() is None:
                time.sleep(0.5)
            print(f"quillory ended with exit code {program.process.returncode}")
            return program.process.returncode
        except KeyboardInterrupt:
            return 0
        finally:
            program.stop()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    sys.exit(main(Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()))
