"""What the tests of the real program share: the page's WebSocket frames as a client sends and
reads them, a bounded wait on a condition, and a pseudo-terminal's far end read at once."""
import os
import select
import threading
import time

BOUND = 30  # seconds


def frame(text, opcode=0x1):
    """A masked WebSocket frame, as a client sends it."""
    payload = text.encode()
    mask = os.urandom(4)
    size = len(payload)
    head = bytes([0x80 | opcode]) + (bytes([0x80 | size]) if size < 126
                                     else bytes([0x80 | 126]) + size.to_bytes(2, "big"))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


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

    def seen(self):
        with self.lock:
            return bytes(self.bytes)
