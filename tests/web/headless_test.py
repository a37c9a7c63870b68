"""telvis --headless --listen with TLS, on a machine with no display: the real program, a
pseudo-terminal as COM1, a certificate made by openssl, and Debian's headless Chromium.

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
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

TELVIS = sys.argv[1]
BOUND = 30  # seconds


def wait_for(what, done, bound=BOUND):
    """Waits on a condition, with a bound; fails the test when it does not come."""
    end = time.monotonic() + bound
    while not done():
        if time.monotonic() > end:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.01)


class FarEnd:
    """The master side of a pseudo-terminal, read at once on a thread of its own."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.bytes = bytearray()
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                data = os.read(self.master, 4096)
                with self.lock:
                    self.bytes += data

    def count(self):
        with self.lock:
            return len(self.bytes)

    def since(self, first):
        with self.lock:
            return list(self.bytes[first:])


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
        # No display of any kind, and a home of its own (the ports file).
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cls.env.update(HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"),
                       XDG_RUNTIME_DIR=d)
        cls.far = FarEnd()
        cls.telvis = subprocess.Popen(
            [TELVIS, "--headless", "--listen", "127.0.0.1:0", "--data-dir", cls.data,
             "--port", "1=" + cls.far.path, "--token-file", cls.token_file,
             "--tls-cert", cls.cert, "--tls-key", cls.key],
            env=cls.env, stderr=subprocess.PIPE, text=True)
        # Its stderr, gathered on a thread of its own (for the first line, and for a failure).
        cls.stderr = []
        threading.Thread(target=lambda: cls.stderr.extend(iter(cls.telvis.stderr.readline, "")),
                         daemon=True).start()
        pattern = re.compile(r"web panel: (https://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))$")
        found = lambda: [m for m in map(pattern.match, map(str.strip, cls.stderr)) if m]
        try:
            wait_for("the web panel line", found)
        except AssertionError:
            cls.telvis.kill()
            raise
        m = found()[0]
        cls.url, cls.port, cls.token = m.group(1), int(m.group(2)), m.group(3)
        cls.driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        if cls.telvis.poll() is None:
            cls.telvis.kill()
            cls.telvis.wait()
        cls.far.stop = True
        cls.dir.cleanup()

    def upgrade(self, path, origin, cookie=None):
        """The status line the server answers a WebSocket upgrade with."""
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        with socket.create_connection(("127.0.0.1", self.port), timeout=BOUND) as raw:
            with context.wrap_socket(raw) as s:
                request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\n")
                if origin:
                    request += f"Origin: {origin}\r\n"
                if cookie:
                    request += f"Cookie: {cookie}\r\n"
                s.sendall((request + "\r\n").encode())
                return s.recv(4096).split(b"\r\n")[0].decode()

    def test_1_token_file_is_private_and_holds_the_token(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.token_file).st_mode), 0o600)
        with open(self.token_file) as f:
            self.assertEqual(f.read().strip(), self.token)

    def test_2_websocket_needs_token_and_own_origin(self):
        own = f"https://127.0.0.1:{self.port}"
        cookie = f"telvis-{self.port}={self.token}"
        cases = [
            ("/ws", own, None, "403"),
            ("/ws?token=wrong-token-wrong-token", own, None, "403"),
            (f"/ws?token={self.token}", "https://elsewhere.example", None, "403"),
            ("/ws", f"https://127.0.0.1:{self.port + 1}", cookie, "403"),
            (f"/ws?token={self.token}", own, None, "101"),
            ("/ws", own, cookie, "101"),
        ]
        for path, origin, cookie_sent, status in cases:
            with self.subTest(path=path, origin=origin, cookie=bool(cookie_sent)):
                self.assertIn(f" {status} ", self.upgrade(path, origin, cookie_sent) + " ")

    def test_2a_oversized_garbage_or_stalled_callers_leave_the_server_answering(self):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE

        def connect():
            raw = socket.create_connection(("127.0.0.1", self.port), timeout=BOUND)
            return context.wrap_socket(raw)

        # A request head past its bound is refused, not gathered.
        with connect() as s:
            s.sendall(b"GET / HTTP/1.1\r\nX-Junk: " + b"x" * 16384)
            self.assertIn(b" 431 ", s.recv(4096).split(b"\r\n")[0] + b" ")
        # Garbage, and a caller that stops half-way through its head and stays: meanwhile a
        # page is still let in.
        with connect() as garbage, connect() as stalled:
            garbage.sendall(bytes(range(256)) * 8 + b"\r\n\r\n")
            stalled.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            own = f"https://127.0.0.1:{self.port}"
            self.assertIn(" 101 ", self.upgrade(f"/ws?token={self.token}", own) + " ")

    def test_3_page_over_https_click_reaches_the_line(self):
        type(self).driver = driver = browser.chromium()
        driver.get(self.url)
        browser.wait_linked(driver)
        self.assertEqual(driver.execute_script("return location.href"),
                         f"https://127.0.0.1:{self.port}/")
        cookie = driver.get_cookie(f"telvis-{self.port}")
        self.assertTrue(cookie["httpOnly"])
        self.assertTrue(cookie["secure"])
        self.assertEqual(cookie["sameSite"], "Strict")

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
