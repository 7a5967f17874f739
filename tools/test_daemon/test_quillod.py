#!/usr/bin/python3
"""The stand-in daemon against the contract that quillory relies on."""

import base64
import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

DAEMON = os.environ.get("QUILLOD", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                "quillod"))


def alive(pid):
    """Whether the process runs: it exists and is no zombie."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def kill_quietly(pid):
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass


def wait_for(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)


class Running:
    """One daemon process in a data folder of its own."""

    def __init__(self, *arguments, env=None):
        self.data = tempfile.mkdtemp(prefix="quillod-test-")
        environment = dict(os.environ, QUILLOD_TEST_DATA=self.data, QUILLOD_TEST_DEMO_STEP_MS="1")
        environment.update(env or {})
        self.process = subprocess.Popen([DAEMON, "run", "--app", *arguments],
                                        env=environment, stdout=subprocess.DEVNULL)
        self.descriptor = self.wait_for_descriptor()

    def wait_for_descriptor(self):
        path = os.path.join(self.data, "local-api.json")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path, encoding="utf-8") as file:
                    return json.load(file)
            if self.process.poll() is not None:
                raise AssertionError(f"quillod ended with {self.process.returncode}")
            time.sleep(0.01)
        raise AssertionError("no local-api.json")

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.descriptor["port"], timeout=10)

    def call(self, method, path, body=None, token=None):
        connection = self.connection()
        headers = {"X-Quillod-Token": self.descriptor["token"] if token is None else token,
                   "Content-Type": "application/json", "Connection": "close"}
        payload = None if body is None else json.dumps(body).encode()
        connection.request(method, path, body=payload, headers=headers)
        answer = connection.getresponse()
        value = json.loads(answer.read())
        connection.close()
        return answer.status, value

    def requests(self):
        with open(os.path.join(self.data, "requests.log"), encoding="utf-8") as log:
            return log.read().splitlines()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.data, ignore_errors=True)


class DaemonTest(unittest.TestCase):
    def start(self, *arguments, env=None):
        daemon = Running(*arguments, env=env)
        self.addCleanup(daemon.close)
        return daemon

    def test_writes_a_private_descriptor_for_a_loopback_port(self):
        daemon = self.start()
        self.assertIsInstance(daemon.descriptor["port"], int)
        self.assertGreater(len(daemon.descriptor["token"]), 16)
        mode = os.stat(os.path.join(daemon.data, "local-api.json")).st_mode
        self.assertEqual(mode & 0o777, 0o600)
        self.assertEqual([n for n in os.listdir(daemon.data) if n.endswith(".tmp")], [])

    def test_refuses_requests_without_the_token(self):
        daemon = self.start()
        self.assertEqual(daemon.call("GET", "/status", token="wrong"),
                         (401, {"error": "missing or wrong X-Quillod-Token"}))

    def test_pairing_pausing_and_unpairing_change_the_status(self):
        daemon = self.start("--pair-code", "XYZ789")
        status, report = daemon.call("GET", "/status")
        self.assertEqual(status, 200)
        self.assertEqual(report["state"], "unpaired")
        self.assertEqual(report["activity"], [])
        _, refused = daemon.call("POST", "/pair", {"code": "ABC123", "server": "wss://x"})
        self.assertIsInstance(refused["error"], str)
        _, paired = daemon.call("POST", "/pair", {"code": "XYZ789", "server": "wss://x"})
        self.assertEqual((paired["state"], paired["server"]), ("idle", "wss://x"))

        _, paused = daemon.call("POST", "/pause", {"minutes": 60})
        self.assertEqual(paused["state"], "paused")
        self.assertRegex(paused["pausedUntil"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        _, until_resumed = daemon.call("POST", "/pause", {"minutes": None})
        self.assertEqual((until_resumed["state"], until_resumed["pausedUntil"]), ("paused", None))
        _, resumed = daemon.call("POST", "/pause", {"minutes": 0})
        self.assertEqual(resumed["state"], "idle")

        _, unpaired = daemon.call("POST", "/unpair")
        self.assertEqual(unpaired["state"], "unpaired")
        self.assertEqual(daemon.requests()[:2], ["GET /status HTTP/1.1",
                                                 'POST /pair HTTP/1.1\t{"code": "ABC123", '
                                                 '"server": "wss://x"}'])

    def test_activity_makes_it_work_until_stop_all(self):
        daemon = self.start("--state", "idle")
        _, working = daemon.call("POST", "/test/activity", {"kind": "control", "what": "Click"})
        self.assertEqual((working["state"], len(working["activity"])), ("controlling", 1))
        _, stopped = daemon.call("POST", "/stop-all")
        self.assertEqual((stopped["state"], stopped["activity"]), ("idle", []))
        _, history = daemon.call("GET", "/history?limit=1")
        self.assertEqual([(h["what"], h["result"]) for h in history], [("Click", "stopped")])

    def test_history_is_newest_first_and_limited(self):
        daemon = self.start("--history", "5")
        _, everything = daemon.call("GET", "/history")
        self.assertEqual(len(everything), 5)
        self.assertEqual(everything, sorted(everything, key=lambda h: h["at"], reverse=True))
        self.assertEqual(daemon.call("GET", "/history?limit=2")[1], everything[:2])
        self.assertEqual(daemon.call("GET", "/history?limit=0")[1], [])
        self.assertIn("error", daemon.call("GET", "/history?limit=x")[1])

    def test_permissions(self):
        daemon = self.start("--permissions", "accessibility")
        self.assertEqual(daemon.call("GET", "/permissions")[1],
                         {"screen": False, "accessibility": True})
        self.assertEqual(daemon.call("POST", "/permissions/open", {"which": "screen"})[1]["ok"],
                         True)
        self.assertIn("error", daemon.call("POST", "/permissions/open", {"which": "camera"})[1])

    def test_unknown_paths_answer_an_error(self):
        daemon = self.start()
        self.assertEqual(daemon.call("GET", "/nope"), (404, {"error": "no such path: /nope"}))
        self.assertEqual(daemon.call("GET", "/pair")[0], 405)

    def open_pointer_stream(self, daemon):
        """The stream's lines, past its head."""
        stream = socket.create_connection(("127.0.0.1", daemon.descriptor["port"]), timeout=10)
        self.addCleanup(stream.close)
        stream.sendall(b"GET /pointer HTTP/1.1\r\nHost: quillod\r\nX-Quillod-Token: " +
                       daemon.descriptor["token"].encode() +
                       b"\r\nAccept: text/event-stream\r\n\r\n")
        lines = stream.makefile("rb")
        self.addCleanup(lines.close)
        self.assertEqual(lines.readline(), b"HTTP/1.1 200 OK\r\n")
        while lines.readline() != b"\r\n":
            pass
        return lines

    def read_types(self, lines, count):
        types = []
        while len(types) < count:
            line = lines.readline()
            self.assertTrue(line, "the stream ended")
            if line.startswith(b"data: "):
                types.append(json.loads(line[6:])["type"])
        return types

    def test_the_demo_plays_on_the_pointer_stream_while_other_requests_are_served(self):
        daemon = self.start()
        lines = self.open_pointer_stream(daemon)
        self.assertEqual(daemon.call("POST", "/pointer/demo"), (200, {"ok": True}))
        self.assertEqual(self.read_types(lines, 7),
                         ["show", "move", "click", "drag", "type", "scroll", "hide"])

    def test_plays_given_pointer_events_repeated(self):
        daemon = self.start()
        self.assertEqual(daemon.call("POST", "/test/pointer", {"events": [{"type": "hide"}]})[0],
                         409)  # no stream open yet
        lines = self.open_pointer_stream(daemon)
        body = {"events": [{"type": "hide"}, {"type": "show"}], "repeat": 3, "stepMs": 1}
        self.assertEqual(daemon.call("POST", "/test/pointer", body), (200, {"ok": True, "events": 6}))
        self.assertEqual(self.read_types(lines, 6), ["hide", "show"] * 3)
        self.assertEqual(daemon.call("POST", "/test/pointer", {"events": [], "repeat": 0})[0], 400)

    def test_answers_given_raw_bytes(self):
        table = os.path.join(tempfile.mkdtemp(), "answers.json")
        self.addCleanup(shutil.rmtree, os.path.dirname(table))
        with open(table, "w", encoding="utf-8") as file:
            json.dump({"/status": {"base64": base64.b64encode(b"HTTP/1.1 500 X\r\n\r\n").decode()},
                       "/history": "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]"}, file)
        daemon = self.start("--answers", table)
        with socket.create_connection(("127.0.0.1", daemon.descriptor["port"])) as raw:
            raw.sendall(b"GET /status HTTP/1.1\r\nHost: quillod\r\n\r\n")
            self.assertEqual(raw.makefile("rb").read(), b"HTTP/1.1 500 X\r\n\r\n")
        self.assertEqual(daemon.call("GET", "/history?limit=3"), (200, []))

    def test_exits_after_a_delay_with_the_given_code_and_removes_nothing(self):
        daemon = self.start(env={"QUILLOD_TEST_EXIT_AFTER_MS": "50", "QUILLOD_TEST_EXIT_CODE": "75"})
        self.assertEqual(daemon.process.wait(timeout=10), 75)
        self.assertTrue(os.path.exists(os.path.join(daemon.data, "local-api.json")))
        self.assertFalse(os.path.exists(os.path.join(daemon.data, "restart-app")))

    def test_leaves_the_restart_marker_when_asked(self):
        daemon = self.start("--restart-app", "--exit-after", "0", "--exit-code", "75")
        self.assertEqual(daemon.process.wait(timeout=10), 75)
        self.assertTrue(os.path.exists(os.path.join(daemon.data, "restart-app")))

    def test_exits_when_asked_once_the_answer_is_sent(self):
        for restart_app in (False, True):
            with self.subTest(restart_app=restart_app):
                daemon = self.start()
                self.assertEqual(daemon.call("POST", "/test/exit",
                                             {"code": 75, "restartApp": restart_app}),
                                 (200, {"ok": True}))
                self.assertEqual(daemon.process.wait(timeout=10), 75)
                self.assertEqual(os.path.exists(os.path.join(daemon.data, "restart-app")),
                                 restart_app)

    def test_data_folder_defaults_to_home(self):
        home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, home)
        environment = {k: v for k, v in os.environ.items() if k != "QUILLOD_TEST_DATA"}
        environment.update(HOME=home, QUILLOD_TEST_EXIT_AFTER_MS="0")
        subprocess.run([DAEMON, "run"], env=environment, check=False, timeout=10,
                       stdout=subprocess.DEVNULL)
        self.assertTrue(os.path.exists(os.path.join(home, ".quillory", "local-api.json")))

    def test_parent_watch_ends_an_orphaned_daemon_unless_switched_off(self):
        # Each daemon's parent is a shell that ends when its input closes, once both are up.
        daemons = {}
        for case, env in (("watching", {}),
                          ("not watching", {"QUILLOD_TEST_NO_PARENT_WATCH": "1"})):
            data = tempfile.mkdtemp(prefix="quillod-test-")
            self.addCleanup(shutil.rmtree, data, True)
            parent = subprocess.Popen(
                ["sh", "-c", '"$0" run --app >/dev/null 2>&1 </dev/null & echo $!; read _',
                 DAEMON], env=dict(os.environ, QUILLOD_TEST_DATA=data, **env),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            pid = int(parent.stdout.readline())
            self.addCleanup(kill_quietly, pid)
            daemons[case] = (pid, data, parent)
        for pid, data, parent in daemons.values():
            wait_for(lambda: os.path.exists(os.path.join(data, "local-api.json")),
                     "local-api.json")
        for pid, data, parent in daemons.values():
            parent.stdin.close()
            parent.wait(timeout=10)
            parent.stdout.close()

        wait_for(lambda: not alive(daemons["watching"][0]),
                 "the watching daemon to end after its parent")
        pid, data, _ = daemons["not watching"]
        self.assertTrue(alive(pid), "the daemon ended although its parent watch was off")
        with open(os.path.join(data, "local-api.json"), encoding="utf-8") as file:
            port = json.load(file)["port"]
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            pass

    def test_refuses_other_commands(self):
        result = subprocess.run([DAEMON, "serve"], capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    unittest.main()
