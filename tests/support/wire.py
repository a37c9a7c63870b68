"""What the tests of the real program share: the page's WebSocket frames as a client sends and
reads them, a bounded wait on a condition, a pseudo-terminal's far end read at once or at a
line's rate, and the program started with its stderr gathered, waited for until it prints where
its web panel is."""
import os
import re
import select
import socket
import ssl
import subprocess
import threading
import time

BOUND = 30  # seconds

# The line a panel that listens prints for each address a browser may open.
WEB_PANEL = re.compile(r"web panel: (?P<url>(?P<scheme>https?)://(?P<host>.+):(?P<port>\d+)/)"
                       r"#token=(?P<token>[A-Za-z0-9_-]+)$")


def frame(text, opcode=0x1, mask=True):
    """A masked WebSocket frame, as a client sends it (unmasked, as no client may)."""
    payload = text.encode()
    size = len(payload)
    bit = 0x80 if mask else 0
    head = bytes([0x80 | opcode]) + (bytes([bit | size]) if size < 126
                                     else bytes([bit | 126]) + size.to_bytes(2, "big"))
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def read_frame(s):
    """(opcode, payload) of the server's next frame, or (None, b"") when the connection ends."""
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data
    try:
        first, second = exactly(2)
        size = second & 0x7F
        if size == 126:
            size = int.from_bytes(exactly(2), "big")
        elif size == 127:
            size = int.from_bytes(exactly(8), "big")
        return first & 0x0F, exactly(size)
    except (EOFError, ConnectionError):
        return None, b""


def closed_by_server(s, bound=BOUND):
    """Whether the far side ends the connection within `bound` seconds (what it sends is
    read)."""
    s.settimeout(bound)
    try:
        while s.recv(65536):
            pass
        return True
    except socket.timeout:
        return False
    except (ConnectionError, ssl.SSLError):
        return True


def wait_for(what, done, bound=BOUND):
    """Waits on a condition, with a bound; fails the test when it does not come."""
    end = time.monotonic() + bound
    while not done():
        if time.monotonic() > end:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.01)


class FarEnd:
    """The master side of a pseudo-terminal, read on a thread of its own: at once, or with a
    `rate` (bytes a second) one byte per character time of such a line, each kept with the
    moment it arrived."""

    def __init__(self, rate=None):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.rate = rate
        self.bytes, self.times = bytearray(), []
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        free = time.monotonic()  # when a paced line can take the next byte
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            if self.rate:
                now = time.monotonic()
                if now < free:
                    time.sleep(free - now)
            data = os.read(self.master, 1 if self.rate else 4096)
            now = time.monotonic()
            if self.rate:
                free = max(free, now - 1 / self.rate) + 1 / self.rate
            with self.lock:
                self.bytes += data
                self.times += [now] * len(data)

    def count(self):
        with self.lock:
            return len(self.bytes)

    def since(self, first):
        with self.lock:
            return list(self.bytes[first:])

    def quiet(self, ms=100):
        """Whether nothing has arrived for `ms`."""
        with self.lock:
            last = self.times[-1] if self.times else 0
        return time.monotonic() - last >= ms / 1000

    def seen(self):
        with self.lock:
            return bytes(self.bytes)


class Program:
    """A run of the real program, its stderr gathered line by line on a thread of its own (for
    the lines it prints as it starts, and for a failure's message)."""

    def __init__(self, args, env):
        # errors="replace": a device path that is not UTF-8 may be in a message.
        self.process = subprocess.Popen(args, env=env, stderr=subprocess.PIPE, text=True,
                                        errors="replace")
        self.stderr = []
        self.reader = threading.Thread(
            target=lambda: self.stderr.extend(iter(self.process.stderr.readline, "")),
            daemon=True)
        self.reader.start()

    def lines(self, pattern=WEB_PANEL):
        """The matches of `pattern` among its lines so far."""
        return [m for m in (pattern.match(line.strip()) for line in list(self.stderr)) if m]

    def wait_line(self, what="the web panel line", pattern=WEB_PANEL, bound=BOUND):
        """The first line that matches `pattern`, waited for with a bound. When it does not
        come (or the program ends first) the program is killed and the test fails."""
        try:
            wait_for(what, lambda: self.lines(pattern) or self.process.poll() is not None, bound)
            if not self.lines(pattern):
                self.reader.join(BOUND)  # its last lines, and the reason it ended
            if not self.lines(pattern):
                raise AssertionError(f"waited in vain for {what}: the program ended: "
                                     + "".join(self.stderr))
        except AssertionError:
            self.kill()
            raise
        return self.lines(pattern)[0]

    def wait_web_panel(self, scheme, host="127.0.0.1", bound=BOUND):
        """Its first web panel line, which must give the scheme and the address asked for."""
        m = self.wait_line(bound=bound)
        if (m["scheme"], m["host"]) != (scheme, host):
            self.kill()
            raise AssertionError("not the web panel asked for: " + m[0])
        return m

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
