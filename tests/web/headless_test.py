"""telvis --headless --listen with TLS, on a machine with no display: the real program, a
pseudo-terminal as COM1, a certificate made by openssl, and Debian's headless Chromium; raw
sockets from other loopback addresses play hostile callers. The program runs with a Qt platform
that does not exist: should it make a widget, or any application with a display, it aborts.

usage: headless_test.py TELVIS
"""
import json
import os
import re
import select
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import browser  # noqa: E402
from wire import (BOUND, FarEnd, Program, closed_by_server, frame, read_frame,  # noqa: E402,F401
                  wait_for)

TELVIS = sys.argv[1]
PER_ADDRESS = 32  # connections the panel takes from one address


def tls_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def closed_within(sockets, bound):
    """Those of `sockets` (plain, sending nothing) that the server ends within `bound` s."""
    closed, end = set(), time.monotonic() + bound
    while time.monotonic() < end and len(closed) < len(sockets):
        ready, _, _ = select.select([s for s in sockets if s not in closed], [], [], 0.05)
        for s in ready:
            try:
                if not s.recv(4096, socket.MSG_PEEK):
                    closed.add(s)
            except ConnectionError:
                closed.add(s)
    return closed


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class Headless(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="telvis-headless-")
        d = cls.dir.name
        cls.data = os.path.join(d, "data")
        os.mkdir(cls.data)
        # A new folder: the program writes the starter setup itself, and COM1 is given.
        cls.cert, cls.key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", cls.key, "-out", cls.cert],
                       check=True, capture_output=True)
        cls.token_file = os.path.join(d, "token")
        # No display of any kind, and a home of its own (the ports file). A headless panel makes
        # no widget and needs no platform of Qt's: one that cannot load ends any that would.
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cls.env.update(HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"),
                       XDG_RUNTIME_DIR=d, QT_QPA_PLATFORM="no-such-platform")
        cls.far = FarEnd()
        run = Program([TELVIS, "--headless", "--listen", "127.0.0.1:0", "--data-dir", cls.data,
                       "--port", "1=" + cls.far.path, "--token-file", cls.token_file,
                       "--tls-cert", cls.cert, "--tls-key", cls.key], cls.env)
        cls.telvis_run, cls.telvis, cls.stderr = run, run.process, run.stderr
        m = run.wait_web_panel("https")
        cls.port, cls.token = int(m["port"]), m["token"]
        cls.url = m["url"] + "#token=" + cls.token
        cls.driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        cls.telvis_run.kill()
        cls.far.stop = True
        cls.dir.cleanup()

    def connect(self, source="127.0.0.1", tls=True):
        """A raw connection to the panel from a loopback address of our choice."""
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=BOUND,
                                       source_address=(source, 0))
        return tls_context().wrap_socket(raw) if tls else raw

    def head(self, lines, origin=None):
        """A WebSocket upgrade's head: `lines` after the request line, then the key."""
        own = origin or f"https://127.0.0.1:{self.port}"
        return (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n{lines}Origin: {own}\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                "\r\n").encode()

    def status(self, s, head):
        s.sendall(head)
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.split(b"\r\n")[0].decode(errors="replace")

    def upgrade(self, s, origin=None):
        """The status line of a plain upgrade on `s`."""
        return self.status(s, self.head("Upgrade: websocket\r\nConnection: Upgrade\r\n", origin))

    def page_gets_in(self, source="127.0.0.1"):
        """A page's way in: the upgrade, the token as the first message, the panel's view."""
        with self.connect(source) as s:
            if " 101 " not in self.upgrade(s) + " ":
                return False
            s.sendall(frame(json.dumps({"op": "token", "token": self.token})))
            opcode, payload = read_frame(s)
            return opcode == 1 and json.loads(payload).get("t") == "view"

    def test_1_token_file_is_private_and_holds_the_token(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.token_file).st_mode), 0o600)
        with open(self.token_file) as f:
            self.assertEqual(f.read().strip(), self.token)

    def test_2_one_parser_decides_what_is_an_upgrade(self):
        """Heads the HTTP server and the WebSocket server could read apart are refused before
        either reads them; a WebSocket without the token reaches nothing."""
        up = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        malformed = [
            ("folded Upgrade", "Upgrade:\r\n websocket\r\nConnection: Upgrade\r\n"),
            ("folded with a tab", "Upgrade: web\r\n\tsocket\r\nConnection: Upgrade\r\n"),
            ("Upgrade twice", "Upgrade: h2c\r\n" + up),
            ("Upgrade twice, websocket first", up + "Upgrade: h2c\r\n"),
            ("Connection twice", "Connection: keep-alive\r\n" + up),
            ("a body", "Content-Length: 5\r\n" + up),
            ("a CR alone", "Upgrade: websocket\rX: y\r\nConnection: Upgrade\r\n"),
        ]
        wait_for("the start-up transmission", lambda: self.far.count() >= 22)
        before = self.far.count()
        for what, lines in malformed:
            with self.subTest(what), self.connect() as s:
                self.assertIn(" 400 ", self.status(s, self.head(lines)) + " ")
        with self.subTest("bare LF line ends"), self.connect() as s:
            self.assertIn(" 400 ", self.status(s, self.head(up).replace(b"\r\n", b"\n")) + " ")
        with self.subTest("bare LF after a good request line"), self.connect() as s:
            head = self.head(up).replace(b"\r\n", b"\n").replace(b"HTTP/1.1\n", b"HTTP/1.1\r\n")
            self.assertIn(" 400 ", self.status(s, head) + " ")
        # Well-formed ways of asking: refused from another origin; from the page's own, the
        # WebSocket opens, and anything but the token as its first message ends it (code 4001)
        # having done nothing.
        wellformed = [
            ("plain", up),
            ("mixed case", "uPgRaDe: WebSocket\r\ncOnNeCtIoN: UPGRADE\r\n"),
            ("keep-alive, Upgrade", "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"),
        ]
        firsts = [json.dumps({"op": "click", "name": "SYN"}),
                  json.dumps({"op": "token", "token": "wrong-token-wrong-token-wrong-token"}),
                  json.dumps({"op": "token", "token": self.token[:-1]})]
        for what, lines in wellformed:
            with self.subTest(what, origin="elsewhere"), self.connect() as s:
                head = self.head(lines, origin="https://elsewhere.example")
                self.assertIn(" 403 ", self.status(s, head) + " ")
            with self.subTest(what, origin="another port"), self.connect() as s:
                head = self.head(lines, origin=f"https://127.0.0.1:{self.port + 1}")
                self.assertIn(" 403 ", self.status(s, head) + " ")
            for first in firsts:
                with self.subTest(what, first=first), self.connect() as s:
                    self.assertIn(" 101 ", self.status(s, self.head(lines)) + " ")
                    s.sendall(frame(first) + frame(json.dumps({"op": "click", "name": "SYN"})))
                    opcode, payload = read_frame(s)
                    self.assertEqual(opcode, 8)  # a close, never a view
                    self.assertEqual(int.from_bytes(payload[:2], "big"), 4001)
        self.assertEqual(self.far.count(), before, "a byte reached the line")
        self.assertTrue(self.page_gets_in())

    def test_2a_oversized_garbage_or_stalled_callers_leave_the_server_answering(self):
        # A request head past its bound is refused, not gathered.
        with self.connect() as s:
            s.sendall(b"GET / HTTP/1.1\r\nX-Junk: " + b"x" * 16384)
            self.assertIn(b" 431 ", s.recv(4096).split(b"\r\n")[0] + b" ")
        # Garbage, and a caller that stops half-way through its head and stays: meanwhile a
        # page is still let in.
        with self.connect() as garbage, self.connect() as stalled:
            garbage.sendall(bytes(range(256)) * 8 + b"\r\n\r\n")
            stalled.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            self.assertTrue(self.page_gets_in())

    def test_2b_no_pattern_of_callers_keeps_pages_out(self):
        """Connections that close in the TLS handshake, stall in it, or trickle a head a byte at
        a time, from other addresses: pages still get in, and no trickle outlives its bound."""
        # Far more than the panel's places, each closed at once or mid-handshake: the listener
        # drains its queue and counts none of them for long.
        hello = bytes.fromhex("16030100c8010000c40303") + os.urandom(32)
        for n in range(160):
            with self.connect("127.0.0.2", tls=False) as s:
                if n % 2:
                    s.sendall(hello)
        self.assertTrue(self.page_gets_in())
        # Stalled in the handshake, and trickling a head after it: one address gets no more
        # than its share of the places, the rest are closed at once.
        stalled = [self.connect("127.0.0.3", tls=False) for _ in range(PER_ADDRESS + 8)]
        trickling = [self.connect("127.0.0.4") for _ in range(16)]
        try:
            self.assertEqual(len(closed_within(stalled, 1)), 8)
            self.assertTrue(self.page_gets_in())
            started = time.monotonic()
            head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"y" * 200
            sent = 0
            # One byte a connection every 0.2 s: each byte used to restart the idle timer.
            while time.monotonic() - started < BOUND and sent < len(head):
                for s in trickling:
                    try:
                        s.sendall(head[sent:sent + 1])
                    except (ConnectionError, ssl.SSLError):
                        pass
                sent += 1
                if all(closed_by_server(s, 0.01) for s in trickling):
                    break
                time.sleep(0.2)
            self.assertTrue(all(closed_by_server(s, 1) for s in trickling),
                            "a trickled head held its place past its bound")
            self.assertLess(sent, len(head))
            self.assertEqual(len(closed_within(stalled, BOUND)), len(stalled))
            self.assertTrue(self.page_gets_in())
        finally:
            for s in stalled + trickling:
                s.close()

    def test_2c_answers_nobody_reads_are_bounded(self):
        """A caller sending requests without end and reading none is let go, and the program
        does not swell meanwhile."""
        base = rss_kb(self.telvis.pid)
        with self.connect("127.0.0.5") as s:
            s.setblocking(False)
            requests = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 4096
            ended = False
            start = time.monotonic()
            while time.monotonic() - start < BOUND:
                try:
                    s.send(requests)
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError):
                    time.sleep(0.01)  # the panel is not taking more: as it should be
                except (ConnectionError, ssl.SSLError, OSError):
                    ended = True
                    break
                if rss_kb(self.telvis.pid) > base + 64 * 1024:
                    break
            self.assertTrue(ended, "the panel kept answering a caller that reads nothing")
        self.assertLess(rss_kb(self.telvis.pid), base + 64 * 1024)
        self.assertTrue(self.page_gets_in())

    def test_3_page_over_https_click_reaches_the_line(self):
        type(self).driver = driver = browser.chromium()
        driver.get(self.url)
        browser.wait_linked(driver)
        # The token has left the address, and is no cookie.
        self.assertEqual(driver.execute_script("return location.href"),
                         f"https://127.0.0.1:{self.port}/")
        self.assertEqual(driver.get_cookies(), [])

        wait_for("the start-up transmission", lambda: self.far.count() >= 22)
        before = self.far.count()
        browser.control(driver, "SYN").click()
        wait_for("SYNC's bytes", lambda: self.far.count() >= before + 2)
        self.assertEqual(self.far.since(before)[:2], [91, 78])
        wait_for("the page's SYNC box", lambda: browser.status(driver, "SYN") == "  EXT")

    def test_4_sigterm_ends_the_run(self):
        before = self.far.count()
        self.telvis.send_signal(signal.SIGTERM)
        self.assertEqual(self.telvis.wait(BOUND), 0, "".join(self.stderr))
        wait_for("the closing byte", lambda: 78 in self.far.since(before))
        # Its stderr holds its own lines alone: no platform's or toolkit's noise.
        self.assertEqual([line for line in self.stderr if not line.startswith("web panel: ")],
                         [], "".join(self.stderr))

    def test_4a_a_failure_on_stderr_names_the_device_the_reason_and_the_remedy(self):
        """One block per failure: the box's title and text, then its details; a remedy says
        how a panel without a window is given its device, never the window's dialog."""
        data = os.path.join(self.dir.name, "absent-data")
        absent = os.path.join(self.dir.name, "no-such-device")
        program = Program([TELVIS, "--headless", "--listen", "127.0.0.1:0", "--data-dir", data,
                           "--port", "1=" + absent], self.env)
        run, err = program.process, program.stderr
        try:
            wait_for("the start-up's report", lambda: any("ports file" in e for e in err))
        finally:
            run.send_signal(signal.SIGTERM)
            self.assertEqual(run.wait(BOUND), 0)
        program.reader.join(BOUND)  # the closing byte's block, read to the end of its output
        text = "".join(err)
        ports = os.path.join(self.dir.name, "config", "telvis", "ports.conf")
        blocks = re.findall(r"^telvis: (.*)\n((?:    .*\n)*)", text, re.M)
        # The start-up's, then the closing byte's at SIGTERM.
        self.assertEqual([head.split(":")[0] for head, _ in blocks],
                         ["THE PROGRAM CAN'T OPEN THE SERIAL PORT", "SERIAL PORT ERROR"], text)
        for head, details in blocks:
            lines = details.splitlines()
            self.assertEqual(lines[:3], ["    Port: COM1", "    Device: " + absent,
                                         "    Reason: No such file or directory"], text)
            self.assertIn("    There is no device " + absent + ".", details)
            self.assertIn("    Choose one by starting the panel again with --port 1=DEVICE, or "
                          "with COM1=DEVICE in the ports file " + ports, details)
        self.assertNotIn("SERIAL DEVICES", text)

    def test_5_token_file_others_can_read_is_refused(self):
        loose = os.path.join(self.dir.name, "loose-token")
        with open(loose, "w") as f:
            f.write("abcdefghijklmnopqrstuvwxyz\n")
        os.chmod(loose, 0o644)
        run = subprocess.run([TELVIS, "--headless", "--listen", "127.0.0.1:0",
                              "--data-dir", self.data, "--token-file", loose],
                             env=self.env, capture_output=True, text=True, timeout=BOUND)
        self.assertEqual(run.returncode, 2)
        self.assertIn("mode 0600", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
