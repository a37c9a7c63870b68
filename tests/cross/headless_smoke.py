"""The programs of a build for another architecture, run under an emulator (QEMU's user mode):
telvis --headless on a pseudo-terminal whose far end is read here, its page and layout fetched
by curl, a click sent over the page's WebSocket and another by telvis-ctl, each seen as its
byte on the line, and SIGTERM as the clean end.

usage: headless_smoke.py [--emulator PROGRAM] BIN_DIR

BIN_DIR holds telvis and telvis-ctl. Without --emulator they are started as they are (the
kernel hands them to QEMU when binfmt_misc knows their kind).
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wire import FarEnd, Program, frame, read_frame, wait_for as wait_within  # noqa: E402

ARGS = sys.argv[1:]
EMULATOR = []
if ARGS[:1] == ["--emulator"]:
    EMULATOR, ARGS = [ARGS[1]], ARGS[2:]
BIN = ARGS[0]
# Under emulation a Qt program takes seconds to start on a busy machine.
BOUND = 120  # seconds
# The first start on a new data folder: the starter setup (README, "The first start").
STARTUP = bytes([100, 128, 110, 128, 120, 128, 133, 90, 94, 60, 40, 74, 10, 20, 1, 70, 30, 97,
                 52, 96, 50, 78])
# A click sends its command and the terminator.
SYNC_EXT, SYNC_HFT, TERMINATOR = 91, 92, 78


def program(name):
    return EMULATOR + [os.path.join(BIN, name)]


def wait_for(what, done, bound=BOUND):
    wait_within(what, done, bound)


class HeadlessSmoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="telvis-smoke-")
        d = cls.dir.name
        cls.data = os.path.join(d, "data")
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cls.env.update(HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_RUNTIME_DIR=d)
        cls.far = FarEnd()
        run = Program(program("telvis") + ["--headless", "--listen", "127.0.0.1:0",
                                           "--data-dir", cls.data, "--port", "1=" + cls.far.path],
                      cls.env)
        cls.telvis_run, cls.telvis, cls.stderr = run, run.process, run.stderr
        started = time.monotonic()
        try:
            m = run.wait_web_panel("http", bound=BOUND)
        except AssertionError:
            cls.tearDownClass()
            raise
        print(f"telvis listening {time.monotonic() - started:.1f} s after its start",
              file=sys.stderr)
        cls.port, cls.token = int(m["port"]), m["token"]
        cls.base = f"http://127.0.0.1:{cls.port}"

    @classmethod
    def tearDownClass(cls):
        cls.telvis_run.kill()
        cls.far.stop = True
        cls.dir.cleanup()

    def curl(self, path, *options):
        """(status, body) of a GET by curl."""
        out = subprocess.run(["curl", "-sS", "--max-time", str(BOUND), "-w", "\n%{http_code}",
                              *options, self.base + path],
                             capture_output=True, text=True, check=True).stdout
        body, _, status = out.rpartition("\n")
        return int(status), body

    def test_1_startup_reaches_the_line(self):
        wait_for("the start-up transmission", lambda: len(self.far.seen()) >= len(STARTUP))
        self.assertEqual(self.far.seen()[:len(STARTUP)], STARTUP)

    def test_2_page_and_layout(self):
        status, page = self.curl("/")
        self.assertEqual(status, 200)
        self.assertIn("/panel.js", page)
        for path in ("/panel.js", "/panel.css"):
            with self.subTest(path):
                self.assertEqual(self.curl(path)[0], 200)
        self.assertNotEqual(self.curl("/layout.json")[0], 200, "the layout without the token")
        status, layout = self.curl("/layout.json", "-H", "Authorization: Bearer " + self.token)
        self.assertEqual(status, 200)
        self.assertIn('"SYN"', layout)
        json.loads(layout)

    def test_3_clicks_reach_the_line(self):
        wait_for("the start-up transmission", lambda: len(self.far.seen()) >= len(STARTUP))
        before = len(self.far.seen())
        # The page's way: the WebSocket, the token first, the view, then a click.
        with socket.create_connection(("127.0.0.1", self.port), timeout=BOUND) as s:
            s.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                       f"Origin: {self.base}\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n").encode())
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = s.recv(1)
                self.assertTrue(chunk, "the upgrade's answer ended early")
                head += chunk
            self.assertIn(b" 101 ", head.split(b"\r\n")[0] + b" ")
            s.sendall(frame(json.dumps({"op": "token", "token": self.token})))
            opcode, payload = read_frame(s)
            self.assertEqual((opcode, json.loads(payload).get("t")), (1, "view"))
            s.sendall(frame(json.dumps({"op": "click", "name": "SYN"})))
            wait_for("the page's click on the line", lambda: len(self.far.seen()) >= before + 2)
        self.assertEqual(self.far.seen()[before:], bytes([SYNC_EXT, TERMINATOR]))
        # The operator's way from a script: telvis-ctl through the panel's socket.
        ctl = subprocess.run(program("telvis-ctl") + ["--data-dir", self.data, "press", "SYN"],
                             env=self.env, capture_output=True, text=True, timeout=BOUND)
        self.assertEqual(ctl.returncode, 0, ctl.stderr)
        wait_for("telvis-ctl's click on the line", lambda: len(self.far.seen()) >= before + 4)
        self.assertEqual(self.far.seen()[before:],
                         bytes([SYNC_EXT, TERMINATOR, SYNC_HFT, TERMINATOR]))

    def test_4_sigterm_ends_it_cleanly(self):
        self.telvis.send_signal(signal.SIGTERM)
        self.assertEqual(self.telvis.wait(timeout=BOUND), 0, "".join(self.stderr))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
