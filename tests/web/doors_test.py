"""The web panel's doors against hostile callers, over plain HTTP: the real program headless, a
pseudo-terminal as COM1 whose far end takes 960 bytes a second, and raw sockets from many
loopback addresses (127.0.0.0/8 all reaches the panel) flooding it with trickled heads.

usage: doors_test.py TELVIS
"""
import json
import os
import selectors
import socket
import statistics
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wire import (BOUND, FarEnd, Program, closed_by_server, frame, read_frame,  # noqa: E402
                  wait_for)

TELVIS = sys.argv[1]
LINE_RATE = 960  # bytes a second at 9600 baud
# A caller with the token is never kept out, whatever the flood: each try of its way in ends
# within ATTEMPT, and it must have got in within BOUND. How long it took is a figure, printed
# (the goal is a second), never an assertion: a busy machine's scheduling is in it.
ATTEMPT = 1
TRIES = 5  # ways in timed under each flood


class Flood:
    """`per` connections from each of `addresses`, each trickling a head that never ends, a
    byte every 0.1 s, and connecting again at once whenever the panel drops it."""

    HEAD = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "

    def __init__(self, port, addresses, per):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.sent = {}  # socket -> bytes of its head sent
        self.connects = 0
        self.stop = False
        for source in addresses:
            for _ in range(per):
                self.connect(source)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def connect(self, source):
        s = socket.socket()
        s.setblocking(False)
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        self.sent[s] = 0
        self.selector.register(s, selectors.EVENT_READ, source)
        self.connects += 1

    def run(self):
        next_byte = time.monotonic()
        while not self.stop:
            for key, _ in self.selector.select(0.02):
                s = key.fileobj
                try:
                    if s.recv(4096):
                        continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                # Dropped (or refused): again at once, from the same address.
                self.selector.unregister(s)
                del self.sent[s]
                s.close()
                self.connect(key.data)
            if time.monotonic() >= next_byte:
                next_byte += 0.1
                for s, n in list(self.sent.items()):
                    byte = self.HEAD[n:n + 1] or b"y"
                    try:
                        s.send(byte)
                        self.sent[s] = n + 1
                    except OSError:
                        pass  # not connected yet, or gone: the selector tells
        for s in list(self.sent):
            s.close()

    def end(self):
        self.stop = True
        self.thread.join(BOUND)


class Doors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="telvis-doors-")
        d = cls.dir.name
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cls.env.update(HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_RUNTIME_DIR=d)
        cls.far = FarEnd(rate=LINE_RATE)
        cls.run_ = Program([TELVIS, "--headless", "--listen", "127.0.0.1:0", "--data-dir",
                            os.path.join(d, "data"), "--port", "1=" + cls.far.path], cls.env)
        m = cls.run_.wait_web_panel("http")
        cls.port, cls.token = int(m["port"]), m["token"]
        wait_for("the start-up transmission", lambda: cls.far.count() >= 22 and cls.far.quiet())

    @classmethod
    def tearDownClass(cls):
        cls.run_.kill()
        cls.far.stop = True
        cls.dir.cleanup()

    def connect(self, source="127.0.0.1", bound=BOUND):
        return socket.create_connection(("127.0.0.1", self.port), timeout=bound,
                                        source_address=(source, 0))

    def upgrade_head(self, extra=""):
        return (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nUpgrade: websocket\r\n"
                f"Connection: Upgrade\r\nOrigin: http://127.0.0.1:{self.port}\r\n{extra}"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                "\r\n").encode()

    @staticmethod
    def answer_head(s):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return data

    def viewer(self, s):
        """Opens the page's WebSocket on `s` with the token; whether the view came."""
        s.sendall(self.upgrade_head())
        if b" 101 " not in self.answer_head(s).split(b"\r\n")[0] + b" ":
            return False
        s.sendall(frame(json.dumps({"op": "token", "token": self.token})))
        opcode, payload = read_frame(s)
        return opcode == 1 and json.loads(payload).get("t") == "view"

    def page_fetch(self, s):
        """The page itself, whole. A browser then opens the WebSocket on a connection of its
        own (`viewer`): the page's way in is the two."""
        s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode())
        head = self.answer_head(s)
        if b" 200 " not in head.split(b"\r\n")[0] + b" ":
            return False
        length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        body = head.split(b"\r\n\r\n", 1)[1]
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                return False
            body += chunk
        return True

    def api_way_in(self, s):
        s.sendall(f"GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  f"Authorization: Bearer {self.token}\r\n\r\n".encode())
        return self.answer_head(s).startswith(b"HTTP/1.1 200 ")

    def way_in(self, how):
        """Seconds until a caller with the token got in (connecting again when dropped), each
        try within ATTEMPT; fails the test when it never does."""
        started = time.monotonic()
        done = []

        def attempt():
            try:
                with self.connect(bound=ATTEMPT) as s:
                    done.append(how(s))
            except OSError:
                done.append(False)
            return done[-1]
        wait_for("a caller with the token getting in", attempt)
        return time.monotonic() - started

    def test_1_floods_of_trickled_heads_keep_no_caller_with_the_token_out(self):
        floods = [("2 addresses x 32", [f"127.0.0.{n}" for n in (2, 3)], 32),
                  ("64 addresses x 2", [f"127.0.1.{n}" for n in range(1, 65)], 2)]
        for what, addresses, per in floods:
            flood = Flood(self.port, addresses, per)
            try:
                # Every place taken, and the flood connecting again as it is dropped.
                wait_for("the flood", lambda: flood.connects >= len(addresses) * per + 64)
                times = {"page": [], "API": []}
                for _ in range(TRIES):
                    times["page"].append(self.way_in(self.page_fetch) + self.way_in(self.viewer))
                    times["API"].append(self.way_in(self.api_way_in))
            finally:
                flood.end()
            for way, seconds in times.items():
                print(f"{what}: the {way}'s way in, median {statistics.median(seconds) * 1000:.1f}"
                      f" ms, worst {max(seconds) * 1000:.1f} ms ({flood.connects} flood "
                      "connections)", file=sys.stderr)

    def test_2_a_head_over_the_limits_closes_the_connection(self):
        many = "".join(f"X-Filler-{n}: x\r\n" for n in range(100))
        heads = [
            ("an upgrade with 100 header lines", self.upgrade_head(many)),
            ("a request with 100 header lines",
             f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n{many}\r\n".encode()),
            ("a request longer than its bound",
             b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"x" * 9000 + b"\r\n\r\n"),
        ]
        for what, head in heads:
            with self.subTest(what), self.connect() as s:
                s.sendall(head)
                try:
                    answer = self.answer_head(s)
                except ConnectionResetError:
                    answer = None  # closed with the rest of the head unread: reset
                if answer is not None:
                    self.assertTrue(answer.startswith(b"HTTP/1.1 431 "), answer)
                # Closed: what the caller would send next (a head the screen would refuse) is
                # never read.
                try:
                    s.sendall(f"GET / HTTP/1.1\nHost: 127.0.0.1\n\n".encode())
                except OSError:
                    pass
                self.assertTrue(closed_by_server(s))
        with self.connect() as s:
            self.assertTrue(self.viewer(s))

    def test_3_a_callers_end_ends_its_hold_whatever_it_left_unread(self):
        before = self.far.count()
        hold = (f"POST /api/v1/hold/GRAT_UP_COM?ms=10000 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Authorization: Bearer {self.token}\r\n\r\n").encode()
        pipelined = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 1000  # 36 KB
        s = self.connect()
        s.sendall(hold)
        wait_for("the hold's steps", lambda: self.far.count() >= before + 40)
        s.setblocking(False)
        try:
            s.send(pipelined)
        except BlockingIOError:
            pass
        s.close()
        left, at_close = time.monotonic(), self.far.count()
        # The hold was for 10 s: let go, the line is quiet long before.
        wait_for("the hold's end", lambda: self.far.quiet(200), bound=3)
        print(f"a hold's caller gone with {len(pipelined)} bytes unread: the line quiet "
              f"{(time.monotonic() - left) * 1000 - 200:.0f} ms after, "
              f"{self.far.count() - at_close} bytes after the close", file=sys.stderr)

    def test_4_unmasked_frames_close_the_connection(self):
        token = json.dumps({"op": "token", "token": self.token})
        click = json.dumps({"op": "click", "name": "SYN"})
        cases = [  # (what, the token first, then the unmasked frame)
            ("the token unmasked", False, frame(token, mask=False)),
            ("a click unmasked after the token", True, frame(click, mask=False)),
            ("a ping unmasked after the token", True, frame("", 0x9, mask=False)),
            ("a click unmasked in the token's packet", False, frame(token) + frame(click, mask=False)),
        ]
        for what, token_first, unmasked in cases:
            with self.subTest(what), self.connect() as s:
                before = self.far.count()
                if token_first:
                    self.assertTrue(self.viewer(s))
                else:
                    s.sendall(self.upgrade_head())
                    self.assertIn(b" 101 ", self.answer_head(s).split(b"\r\n")[0])
                s.sendall(unmasked)
                self.assertTrue(closed_by_server(s))
                self.assertEqual(self.far.count(), before, "a byte reached the line")
        # Sent with the head, before the answer: the same.
        with self.connect() as s:
            s.sendall(self.upgrade_head() + frame(token, mask=False))
            self.assertTrue(closed_by_server(s))
        # Masked, as every browser sends them: the click reaches the line.
        with self.connect() as s:
            before = self.far.count()
            self.assertTrue(self.viewer(s))
            s.sendall(frame(click))
            wait_for("SYNC's bytes", lambda: self.far.count() >= before + 2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
