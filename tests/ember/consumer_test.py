"""The real headless program as an Ember+ provider, driven by a real consumer (npm's
emberplus-connection, through consumer.js) on a line taking 960 bytes a second: the tree walked
and every parameter read equal to telvis-ctl state, sets and invocations byte-exact at the far
end (a set answered with the value it left, a refused one with the value unchanged), a
subscription seeing a script's change, and garbage and an oversized frame closing only their own
connection.

usage: consumer_test.py TELVIS_HEADLESS TELVIS_CTL NODE CONSUMER_JS NODE_PATH
"""
import json
import os
import queue
import re
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wire import BOUND, FarEnd, Program, closed_by_server, wait_for  # noqa: E402

HEADLESS, CTL, NODE, CONSUMER, NODE_PATH = sys.argv[1:6]
LINE_RATE = 960
EMBER_LINE = re.compile(r"Ember\+: tcp 127\.0\.0\.1:(?P<port>\d+)$")


class Consumer:
    """consumer.js: one JSON request a line in, its answer and any change out."""

    def __init__(self, port, env):
        self.process = subprocess.Popen([NODE, CONSUMER, str(port)], env=env, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.answers, self.changes = queue.Queue(), queue.Queue()
        self.next = 0
        threading.Thread(target=self.read, daemon=True).start()
        first = self.answers.get(timeout=BOUND)
        if not first.get("connected"):
            raise AssertionError(f"the consumer did not connect: {first}")

    def read(self):
        for line in self.process.stdout:
            message = json.loads(line)
            (self.changes if "change" in message else self.answers).put(message)

    def ask(self, op, **args):
        self.next += 1
        self.process.stdin.write(json.dumps({"id": self.next, "op": op, **args}) + "\n")
        self.process.stdin.flush()
        answer = self.answers.get(timeout=BOUND)
        if answer.get("id") != self.next or "failed" in answer:
            raise AssertionError(f"{op} {args}: {answer}")
        return answer

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(BOUND)
        except subprocess.TimeoutExpired:
            self.process.kill()


class EmberConsumer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="telvis-ember-")
        d = cls.dir.name
        cls.data = os.path.join(d, "data")
        os.mkdir(cls.data)
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cls.env.update(HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_RUNTIME_DIR=d,
                       QT_QPA_PLATFORM="no-such-platform", NODE_PATH=NODE_PATH)
        cls.far = FarEnd(rate=LINE_RATE)
        # A rack box: no window, no web panel, only a control system drives it.
        cls.program = Program([HEADLESS, "--ember", "127.0.0.1:0", "--data-dir", cls.data,
                           "--port", "1=" + cls.far.path, "--name", "rack 7"], cls.env)
        cls.port = int(cls.program.wait_line("the Ember+ line", EMBER_LINE)["port"])
        wait_for("the start-up transmission", lambda: cls.far.count() >= 22 and cls.far.quiet())
        cls.consumer = Consumer(cls.port, cls.env)
        cls.tree = cls.consumer.ask("walk")["tree"]
        cls.paths = {e["identifier"]: e["path"] for e in cls.tree if e["type"] != "NODE"}

    @classmethod
    def tearDownClass(cls):
        cls.consumer.close()
        cls.program.kill()
        cls.far.stop = True
        cls.dir.cleanup()

    def ctl(self, *words):
        run = subprocess.run([CTL, "--data-dir", self.data, *words], env=self.env,
                             capture_output=True, text=True, timeout=BOUND)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    def state(self):
        return json.loads(self.ctl("state"))

    def sent(self, action, count=None):
        """The bytes `action` makes reach the far end: `count` of them, or (None) nothing once
        the panel has done it and the line is quiet."""
        first = self.far.count()
        result = action()
        if count is not None:
            wait_for(f"{count} bytes", lambda: self.far.count() >= first + count)
        self.state()  # read in the queue's turn: behind whatever came before it
        wait_for("a quiet line", lambda: self.far.quiet(200))
        return result, self.far.since(first)

    def value(self, identifier):
        """The value of a parameter as the consumer reads it now."""
        path = self.paths[identifier]
        walked = self.consumer.ask("walk")["tree"]
        return next(e["value"] for e in walked if e["path"] == path)

    def test_1_the_tree_reads_as_state(self):
        state = self.state()
        nodes = [e for e in self.tree if e["type"] == "NODE"]
        self.assertEqual([(n["path"], n["identifier"]) for n in nodes],
                         [("1", "telvis"), ("1.1", "DISPLAY"), ("1.2", "WAVEFORM"),
                          ("1.3", "VECTOR"), ("1.4", "AUDIO")])
        self.assertEqual(nodes[0]["description"], "rack 7")
        # Every field the panel keeps a state in is an enum parameter named as its control,
        # valued as state numbers it, with the panel's text for that value.
        stateful = {f[:-len("_STATE")] for f in state if f.endswith("_STATE")} - {"BEEP"}
        enums = {e["identifier"]: e for e in self.tree if e.get("parameterType") == "ENUM"}
        self.assertEqual(set(enums) - {"port"}, {"ON_OFF_COM" if n == "ON_OFF" else n
                                                 for n in stateful})
        for name, e in enums.items():
            field = "PORT_NUMBER" if name == "port" else (
                "ON_OFF_STATE" if name == "ON_OFF_COM" else name + "_STATE")
            with self.subTest(name):
                self.assertEqual(e["value"], state[field])
                self.assertEqual(e["access"], "READ_WRITE")
                shown = state.get("SWEEP" if name == "SWEEP" else name, None)
                if name == "port":
                    shown = state["PORT"]
                texts = {v: k for k, v in e["enumMap"]}
                if shown is not None:
                    self.assertEqual(texts[e["value"]], shown)
        levels = {e["identifier"]: e for e in self.tree if e.get("parameterType") == "INTEGER"}
        for name, field in (("graticule", "GRAT_LEVEL"), ("shift", "SHIFT_LEVEL"),
                            ("phase", "PHASE_LEVEL")):
            self.assertEqual((levels[name]["value"], levels[name]["minimum"],
                              levels[name]["maximum"]), (state[field], 0, 255))
        by_name = {e["identifier"]: e for e in self.tree}
        # A gain nobody set reads as null, with the gain's range.
        for side in ("left", "right"):
            self.assertIsNone(state[side.upper() + "_GAIN"])
            self.assertEqual((by_name[side]["value"], by_name[side]["maximum"]), (None, 254))
        self.assertEqual(by_name["beep"]["value"], state["BEEP_STATE"] == 1)
        for n in range(1, 9):
            self.assertEqual(by_name[f"empty{n}"]["value"], n not in state["memories"])
            self.assertEqual(by_name[f"empty{n}"]["access"], "READ")
        self.assertEqual(by_name["name"]["value"], state["name"])
        self.assertEqual({e["identifier"]: e["arguments"] for e in self.tree
                          if e["type"] == "FUNCTION"},
                         {"save": [["n", "INTEGER"]], "recall": [["n", "INTEGER"]],
                          "step": [["arrow", "STRING"], ["n", "INTEGER"]]})

    def test_2_sets_send_a_press_exchange_or_nothing(self):
        syn, phase = self.paths["SYN"], self.paths["phase"]
        cases = [
            ("SYN to EXT", syn, 2, 2, [91, 78]),
            ("SYN at EXT already", syn, 2, 2, []),
            ("SYN to a state it has not: refused", syn, 9, 2, []),
            ("SYN to INT, past the top", syn, 1, 1, [90, 78]),
            ("phase to 77", phase, 77, 77, [120, 77]),
            ("phase to 256: refused", phase, 256, 77, []),
        ]
        for what, path, value, answered, expected in cases:
            with self.subTest(what):
                answer, sent = self.sent(lambda: self.consumer.ask("set", path=path, value=value),
                                         len(expected) or None)
                self.assertEqual(answer["value"], answered)
                self.assertEqual(sent, expected)
        self.assertEqual(self.state()["SYN_STATE"], 1)
        self.assertEqual(self.state()["PHASE_LEVEL"], 77)

    def test_3_invocations_are_the_requests_of_their_names(self):
        integer = lambda n: {"type": "INTEGER", "value": n}  # noqa: E731
        answer, sent = self.sent(lambda: self.consumer.ask(
            "invoke", path=self.paths["save"], args=[integer(3)]))
        self.assertTrue(answer["success"])
        self.assertEqual(sent, [])
        self.assertIn(3, self.state()["memories"])
        self.assertFalse(self.value("empty3"))
        # A recall sends what telvis-ctl's recall of the same memory sends.
        answer, by_ember = self.sent(lambda: self.consumer.ask(
            "invoke", path=self.paths["recall"], args=[integer(3)]), 22)
        self.assertTrue(answer["success"])
        _, by_ctl = self.sent(lambda: self.ctl("recall", "3"), 22)
        self.assertEqual(by_ember, by_ctl)
        self.assertGreaterEqual(len(by_ember), 22)
        grat = self.state()["GRAT_LEVEL"]
        answer, sent = self.sent(lambda: self.consumer.ask(
            "invoke", path=self.paths["step"],
            args=[{"type": "STRING", "value": "GRAT_UP_COM"}, integer(2)]), 4)
        self.assertTrue(answer["success"])
        self.assertEqual(sent, [100, grat + 1, 100, grat + 2])
        # Refused by the grammar: no such memory, no such arrow.
        for path, args in ((self.paths["recall"], [integer(9)]),
                           (self.paths["step"], [{"type": "STRING", "value": "SYN"},
                                                 integer(1)])):
            answer, sent = self.sent(lambda: self.consumer.ask("invoke", path=path, args=args))
            self.assertFalse(answer["success"])
            self.assertEqual(sent, [])

    def test_4_a_subscription_sees_a_scripts_change(self):
        path = self.paths["graticule"]
        self.consumer.ask("subscribe", path=path)
        while not self.consumer.changes.empty():
            self.consumer.changes.get()
        self.ctl("level", "graticule", "50")
        while True:  # the change comes, whatever came before it
            change = self.consumer.changes.get(timeout=BOUND)
            if change["change"] == path and change["value"] == 50:
                break

    def test_5_garbage_closes_only_its_own_connection(self):
        def connection():
            return socket.create_connection(("127.0.0.1", self.port), timeout=BOUND)
        idle = connection()
        for what, data in (("not S101", b"GET / HTTP/1.1\r\n\r\n"),
                           ("an oversized frame", b"\xfe" + b"\x41" * 70000),
                           ("a wrong CRC", b"\xfe\x00\x0e\x01\x01\x94\xe5\xff")):
            with self.subTest(what):
                s = connection()
                try:
                    s.sendall(data)
                except ConnectionError:
                    pass  # closed before all of it went: as good
                self.assertTrue(closed_by_server(s))
                s.close()
                # The consumer and the idle connection go on.
                answer, sent = self.sent(lambda: self.consumer.ask(
                    "set", path=self.paths["MIX"], value=2 if what == "not S101" else 1), None)
                self.assertIn(answer["value"], (1, 2))
        idle.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            idle.recv(1)  # still open, nothing sent to it
        # A keep-alive on it is answered.
        idle.settimeout(BOUND)
        idle.sendall(b"\xfe\x00\x0e\x01\x01\x94\xe4\xff")
        self.assertEqual(idle.recv(64), b"\xfe\x00\x0e\x02\x01\xfd\xdc\xce\xff")
        idle.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
