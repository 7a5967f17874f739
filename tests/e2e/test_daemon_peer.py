#!/usr/bin/python3
"""The program talks only to a daemon of its own user. While no daemon listens, the port that
local-api.json still names is anyone's to take: a listener of another user there gets nothing,
neither the token nor a code typed into the panel, and the daemon that starts next is used."""

import json
import os
import pwd
import subprocess
import threading
import unittest

from scenario import BLUE, Scenario
from sway_session import COMPOSITOR_USER
from xsession import wait_until


# Listens on a free loopback port and says so, then says each connection and every byte that
# comes; it answers whatever comes as the daemon would, with an unpaired status, so that a
# program that trusted it would show its pairing view.
LISTENER = r"""
import json, socket, threading
lock = threading.Lock()
def say(*parts):
    with lock:
        print(*parts, flush=True)
body = json.dumps({"version": "9.9.9", "state": "unpaired", "activity": []}).encode()
answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
          % len(body)) + body
def serve(connection):
    try:
        with connection:
            while data := connection.recv(65536):
                say("bytes", data.hex())
                connection.sendall(answer)
    except OSError:
        pass
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
say("port", listener.getsockname()[1])
while True:
    connection, _ = listener.accept()
    say("connection")
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
"""


class Stranger:
    """A listener of another user, with what it saw."""

    def __init__(self, user: pwd.struct_passwd):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-c", LISTENER], user=user.pw_uid, group=user.pw_gid,
            extra_groups=[], cwd="/", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        self.lines: list[str] = []
        self._lock = threading.Lock()
        # Ends at the end of the output, when the listener is stopped.
        self._gatherer = threading.Thread(target=self._gather, daemon=True)
        self._gatherer.start()
        said = wait_until(lambda: self._said("port"), what="the other user's listener")
        self.port = int(said[0].split()[1])

    def _gather(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(line.decode().strip())

    def _said(self, word: str) -> list[str]:
        with self._lock:
            return [line for line in self.lines if line.split()[0] == word]

    def connections(self) -> int:
        return len(self._said("connection"))

    def received(self) -> str:
        """Every byte that came, as text."""
        return "".join(bytes.fromhex(line.split()[1]).decode(errors="replace")
                       for line in self._said("bytes"))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self._gatherer.join()
        self.process.stdout.close()


class DaemonPeer(Scenario):
    def test_a_listener_of_another_user_on_the_old_port_gets_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("only root can listen as another user")
        stranger = Stranger(pwd.getpwnam(COMPOSITOR_USER))
        self.addCleanup(stranger.stop)
        # An earlier run's descriptor names the port that the other user has taken since; the
        # daemon keeps to that port, so it cannot start while the other user holds it.
        data = self.root / "home" / ".quillory"
        data.mkdir(parents=True, mode=0o700)
        (data / "local-api.json").write_text(
            json.dumps({"port": stranger.port, "token": "old-token", "pid": 1}))
        program = self.start(QUILLOD_TEST_PORT=str(stranger.port))
        windows = program.wait_for_windows()
        log = program.data / "quillod.log"
        wait_until(lambda: log.exists() and "Address already in use" in log.read_text(),
                   what="a daemon that cannot start")
        # The status poller's and the pointer stream's connections.
        wait_until(lambda: stranger.connections() >= 3, what="the program to try the port")

        # The panel asks for the status as it takes the focus; a code is typed into it.
        program.click_tray_icon(windows)
        wait_until(lambda: self.session.has_focus(windows.panel), what="the panel's focus")
        panel = program.wait_for_panel_drawn(windows)
        self.session.type_text("SECRET42")
        self.session.key("Return")
        tried = stranger.connections()
        wait_until(lambda: stranger.connections() >= tried + 2, what="more status polls")
        self.screenshot("panel-other-users-listener", panel)
        received = stranger.received()
        self.assertFalse(received, f"the other user's listener got requests:\n{received}")
        self.assertNotIn(BLUE, self.session.colours(panel), "the listener's answer was drawn")

        # Once the port is free, the next daemon starts on it and the program pairs through it.
        stranger.stop()
        wait_until(lambda: (d := program.descriptor()) and d["token"] != "old-token",
                   timeout=15, what="the next daemon's local-api.json")
        wait_until(lambda: BLUE in self.session.colours(panel), what="the daemon's pairing view")
        self.pair_in_panel(program, panel)
        program.wait_for_request("GET /pointer HTTP/1.1")


if __name__ == "__main__":
    unittest.main()
