#!/usr/bin/env python3
"""telvis.exe under Wine reaching the instrument through a terminal server on 127.0.0.1, played
by the test: a raw TCP port (the bytes are the line's) and a Telnet port with the COM-PORT-OPTION
(RFC 2217) that answers the client's offers and each line setting as a server does. The server's
line takes its bytes at the line's rate (960 bytes/s). Against the Linux program doing the same
operations (ui_reference_run), for each kind:

- the port chosen in the start-up's SERIAL DEVICES question by typing the address: the start-up
  reaches the server, and the ports file keeps the address;
- given by --port: the start-up, clicks, a memory saved and recalled, the closing
  bytes, byte for byte as the Linux program's, all on one connection for the whole run, the
  records the same; an RFC 2217 port is set to 9600 8N1, no flow control, DTR on, RTS off, once;
- a held arrow keeps the line's pace and stops at its release (the figures printed);
- the server restarted while the panel is idle: the next click goes on a new connection, without
  a box, after the resync (78, then whole pairs);
- a second panel on the port is turned away at its start-up and told why; the first goes on;
- the server gone, while the panel is idle or while an arrow is held: the next click's box names
  the device and says that nothing listens there;
- through a real ser2net (where it is installed), its serial side a pseudo-terminal read at the
  line's rate: the start-up, a click and the closing bytes reach its line; an RFC 2217 port set
  up by ser2net as 2400 7E1 is at 9600 8N1 once the panel has connected.

    net_test.py --exe telvis.exe --reference ui_reference_run --probe window_text.exe
Runs under scripts/build-windows.sh (its Wine prefix and display)."""
import argparse
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import wire  # noqa: E402
import wine_test  # noqa: E402
from wine_test import Display, Panel, Prefix, expect_bytes, settle  # noqa: E402

LINE_RATE = wine_test.LINE_RATE
IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
BINARY, COM_PORT = 0, 44
# What an RFC 2217 port is asked for: 9600 baud, 8 data bits, no parity, 1 stop bit, no flow
# control, DTR on, RTS off.
LINE_SETTINGS = [(1, bytes([0, 0, 0x25, 0x80])), (2, b"\x08"), (3, b"\x01"), (4, b"\x01"),
                 (5, b"\x01"), (5, b"\x08"), (5, b"\x0c")]
OPERATIONS = ["start", "click:SYN", "click:H", "click:WFM_VECT", "menu:SAV1", "menu:RCL1",
              "close"]
FAILURE_TITLE = "SERIAL PORT ERROR"


class TerminalServer:
    """A terminal server's port on 127.0.0.1, one client at a time: another is told "Port
    already in use" and closed, as ser2net does. What reaches its line is kept as wire.FarEnd
    keeps it (bytes, times, lock), taken at `rate`; for each connection, the index of its first
    byte on the line and the line settings it asked for."""

    def __init__(self, telnet, rate=LINE_RATE):
        self.telnet, self.rate = telnet, rate
        self.bytes, self.times = bytearray(), []
        self.lock = threading.Lock()
        self.connections = []
        self.turned_away = 0
        self.conn = None
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.url = "%s://127.0.0.1:%d" % ("rfc2217" if telnet else "tcp", self.port)
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                busy = self.conn is not None
                if busy:
                    self.turned_away += 1
                else:
                    record = {"first": len(self.bytes), "settings": []}
                    self.conn = conn
                    self.connections.append(record)
            if busy:
                try:
                    conn.sendall(b"Port already in use\r\n")
                except OSError:
                    pass
                conn.close()
            else:
                threading.Thread(target=self.session, args=(conn, record), daemon=True).start()

    def session(self, conn, record):
        try:
            self.serve(conn, record)
        except OSError:
            pass
        with self.lock:
            self.conn = None
        conn.close()

    def serve(self, conn, record):
        free = time.monotonic()  # when the line can take the next byte
        state, verb, sub, answered = "data", 0, bytearray(), set()

        def line(byte):
            nonlocal free
            now = time.monotonic()
            if now < free:
                time.sleep(free - now)
                now = time.monotonic()
            free = max(free, now - 1 / self.rate) + 1 / self.rate
            with self.lock:
                self.bytes.append(byte)
                self.times.append(now)

        while True:
            data = conn.recv(1)
            if not data:
                return
            b = data[0]
            if not self.telnet:
                line(b)
            elif state == "data":
                if b == IAC:
                    state = "iac"
                else:
                    line(b)
            elif state == "iac":
                if b == IAC:
                    line(b)
                    state = "data"
                elif WILL <= b <= DONT:
                    verb, state = b, "verb"
                elif b == SB:
                    sub, state = bytearray(), "sub"
                else:
                    state = "data"
            elif state == "verb":
                # As a server with the COM-PORT-OPTION answers: the option and binary taken,
                # anything else refused, each once.
                if (verb, b) not in answered:
                    answered.add((verb, b))
                    if verb == WILL:
                        conn.sendall(bytes([IAC, DO if b in (COM_PORT, BINARY) else DONT, b]))
                    elif verb == DO:
                        conn.sendall(bytes([IAC, WILL if b == BINARY else WONT, b]))
                state = "data"
            elif state == "sub":
                if b == IAC:
                    state = "subiac"
                else:
                    sub.append(b)
            elif state == "subiac":
                if b == SE:
                    if len(sub) >= 2 and sub[0] == COM_PORT:
                        record["settings"].append((sub[1], bytes(sub[2:])))
                        value = bytes(sub[2:]).replace(b"\xff", b"\xff\xff")
                        conn.sendall(bytes([IAC, SB, COM_PORT, sub[1] + 100]) + value +
                                     bytes([IAC, SE]))
                    state = "data"
                else:
                    sub.append(b)
                    state = "sub"

    def drop(self):
        """The connection ends, as a server restarted ends it; new ones are taken."""
        with self.lock:
            conn = self.conn
        if conn:
            conn.shutdown(socket.SHUT_RDWR)

    def stop(self):
        """The server is gone: its connection ended, nothing listens on its port."""
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.drop()

    # The far end's side, as wire.FarEnd has it.
    def count(self):
        with self.lock:
            return len(self.bytes)

    def since(self, first):
        with self.lock:
            return list(self.bytes[first:])

    def quiet(self, ms=100):
        with self.lock:
            last = self.times[-1] if self.times else 0
        return time.monotonic() - last >= ms / 1000

    def seen(self):
        with self.lock:
            return bytes(self.bytes)


class Run:
    """What every case shares: the display, the prefix, the program and the Linux program's
    bytes and files."""

    def __init__(self, a, work):
        self.work = work
        self.exe = os.path.abspath(a.exe)
        self.probe = os.path.abspath(a.probe)
        self.display = Display()
        self.prefix = Prefix()
        self.linux = os.path.join(work, "linux")
        self.expected = wine_test.reference(a.reference, self.linux, OPERATIONS)
        self.layout = wine_test.layout(a.reference)
        self.cases = 0

    def panel(self, server, options=None):
        self.cases += 1
        data = os.path.join(self.work, "case%d" % self.cases)
        os.makedirs(data)
        if options is None:
            options = ["--port", "1=" + server.url]
        return data, Panel(self.display, self.prefix, self.exe, data, server, *self.layout,
                           options=options)

    def box_text(self, title):
        self.display.window(title)
        done = subprocess.run([self.prefix.wine, self.probe, title], env=self.prefix.env,
                              capture_output=True, timeout=wire.BOUND)
        assert done.returncode == 0, done.stderr
        return done.stdout.decode("utf-8", "replace")


def hold(panel, server):
    """An arrow held until a second of bytes has reached the server's line, then let go: only
    the arrow's code, paced by the line, and the stream stops at the release. The figures as
    wine_test.hold prints them. The far end here is a thread of the test's own on the same
    (busy) machine, whose lag counts among the bytes after the release: their bound is a
    quarter of a second of the line, where a panel that ran ahead of the line would have piled
    up far more in a second."""
    d = panel.d
    d.xdotool("mousemove", "--window", panel.main, *panel.at(wine_test.HOLD_ARROW))
    first = server.count()
    pressed = time.monotonic()
    d.xdotool("mousedown", "1")
    try:
        wire.wait_for("the hold's first byte", lambda: server.count() > first)
        wire.wait_for("a second of the hold", lambda: server.count() >= first + LINE_RATE)
    finally:
        d.xdotool("mouseup", "1")
    released = time.monotonic()
    settle(server, 500)
    with server.lock:
        start_time = server.times[first]
        last = first + LINE_RATE
        rate = LINE_RATE / (server.times[last] - start_time)
        after = sum(1 for t in server.times[first:] if t > released)
        held = set(server.bytes[first:])
    print("figure: press to first byte at the far end %.1f ms" % ((start_time - pressed) * 1000))
    print("figure: hold rate at the far end %.0f bytes/s (%.3f of the line), %d bytes after the "
          "release" % (rate, rate / LINE_RATE, after))
    assert held == {wine_test.HOLD_CODE}, "a held cursor arrow sends only its code: %s" % held
    assert rate >= 0.2 * LINE_RATE, "the hold crawls at %.0f bytes/s" % rate
    assert after <= 2 + LINE_RATE / 4, "%d bytes after the release" % after


def the_question(run, telnet):
    """A first start: the SERIAL DEVICES question answered by typing the terminal server's
    address; the start-up goes there, and the ports file keeps it."""
    server = TerminalServer(telnet)
    run.prefix.set_user_folder_aside()
    try:
        _, panel = run.panel(server, options=[])
        try:
            dialog = run.display.window("SERIAL DEVICES")
            assert server.count() == 0 and not server.connections, "a connection before the choice"
            # Into the address field below the list (12, 232 in the dialog's client area, as
            # the window manager's window holds it).
            run.display.xdotool("windowactivate", "--sync", dialog)
            run.display.xdotool("mousemove", "--window", dialog, "40", "244", "click", "1")
            run.display.xdotool("type", "--delay", "20", server.url)
            shown = run.box_text("SERIAL DEVICES").splitlines()
            assert server.url in shown, "the dialog shows %s" % shown
            panel.answer("SERIAL DEVICES")
            expect_bytes(server, 0, run.expected["start"], "start")
            panel.find_main()
            kept = []
            for name in glob.glob(os.path.join(run.prefix.path, "drive_c", "users", "*",
                                               "AppData", "Local", "Telvis", "ports.conf")):
                with open(name, encoding="utf-8") as f:
                    kept += [line.strip() for line in f]
            assert "COM1=" + server.url in kept, "the ports file: %s" % kept
            panel.do("close")
            panel.process.wait(wire.BOUND)
        finally:
            panel.kill()
    finally:
        run.prefix.put_user_folder_back()
    print("net_test: %s chosen in the start-up's question, the start-up sent there" %
          server.url.split(":")[0])


def session(run, telnet):
    """The operations, a hold and the closing through the server, on one connection."""
    server = TerminalServer(telnet)
    data, panel = run.panel(server)
    try:
        expect_bytes(server, 0, run.expected["start"], "start")
        panel.find_main()
        for op in OPERATIONS[1:-1]:
            first = server.count()
            panel.do(op)
            if op == "menu:SAV1":
                wire.wait_for("the memory's file",
                              lambda: os.path.exists(os.path.join(data, "TELVIS.ME1")) and
                              os.path.getsize(os.path.join(data, "TELVIS.ME1")) == 44)
            expect_bytes(server, first, run.expected[op], op)
            settle(server)
            assert server.count() == first + len(run.expected[op]), "%s: more bytes %s" % (
                op, server.since(first))
        print("net_test: %s: " % server.url.split(":")[0], end="")
        hold(panel, server)
        first = server.count()
        panel.do("close")
        expect_bytes(server, first, run.expected["close"], "close")
        panel.process.wait(wire.BOUND)
        assert panel.process.returncode == 0, panel.process.stderr.read()
        wine_test.same_files(data, run.linux)
        assert len(server.connections) == 1, "%d connections in one run" % len(
            server.connections)
        if telnet:
            assert server.connections[0]["settings"] == LINE_SETTINGS, (
                "the line set up as %s" % server.connections[0]["settings"])
    finally:
        panel.kill()
    print("net_test: %s: the bytes and files are the Linux program's, on one connection" %
          server.url.split(":")[0])


def restarted(run, telnet):
    """The server restarted while the panel is idle: the next click reconnects, resyncs and
    arrives, and nothing is said."""
    server = TerminalServer(telnet)
    _, panel = run.panel(server)
    try:
        expect_bytes(server, 0, run.expected["start"], "start")
        panel.find_main()
        settle(server)
        server.drop()
        wire.wait_for("the connection to end", lambda: server.conn is None)
        first = server.count()
        panel.do("click:SYN")
        click = run.expected["click:SYN"]
        wire.wait_for("the click on a new connection", lambda: len(server.connections) == 2 and
                      server.since(first)[-len(click):] == click)
        settle(server)
        got = server.since(first)
        resync = got[:-len(click)]
        assert resync[:1] == [78] and len(resync) % 2 == 1, "the resync: %s" % resync
        assert got[-len(click):] == click, "after the resync: %s" % got
        assert run.display.gone(FAILURE_TITLE), "a box for a restarted server"
        panel.do("close")
        panel.process.wait(wire.BOUND)
    finally:
        panel.kill()
    print("net_test: %s: a server restarted while idle gets the next click after the resync %s"
          % (server.url.split(":")[0], resync))


def gone(run, telnet):
    """The server gone for good: the next click's box names the device and what is wrong."""
    server = TerminalServer(telnet)
    _, panel = run.panel(server)
    try:
        expect_bytes(server, 0, run.expected["start"], "start")
        panel.find_main()
        settle(server)
        server.stop()
        panel.do("click:SYN")
        text = run.box_text(FAILURE_TITLE)
        for said in ("Port: COM1", "Device: " + server.url,
                     "Nothing listens on 127.0.0.1 port %d" % server.port):
            assert said in text, "the box says:\n%s\nnot %r" % (text, said)
    finally:
        panel.kill()
    print("net_test: %s: a server gone: the box names the device" % server.url.split(":")[0])


def turned_away(run, telnet):
    """The panel holds the server's port for its run: a second panel's start-up is turned away
    and its box says why; the first goes on, on its one connection."""
    server = TerminalServer(telnet)
    _, first = run.panel(server)
    second = None
    try:
        expect_bytes(server, 0, run.expected["start"], "start")
        first.find_main()
        settle(server)
        _, second = run.panel(server)
        text = run.box_text("THE PROGRAM CAN'T OPEN THE SERIAL PORT")
        for said in ("Device: " + server.url, "held by another client"):
            assert said in text, "the box says:\n%s\nnot %r" % (text, said)
        assert server.turned_away >= 1, "the second panel was not turned away"
        second.kill()
        n = server.count()
        first.do("click:SYN")
        expect_bytes(server, n, run.expected["click:SYN"], "the first panel's click")
        assert len(server.connections) == 1, "%d connections" % len(server.connections)
    finally:
        first.kill()
        if second:
            second.kill()
    print("net_test: %s: a second panel turned away and told why, the first goes on" %
          server.url.split(":")[0])


def gone_during_hold(run, telnet):
    """The server gone while an arrow is held: the hold ends without a freeze, and the next
    click's box names the device."""
    server = TerminalServer(telnet)
    _, panel = run.panel(server)
    try:
        expect_bytes(server, 0, run.expected["start"], "start")
        panel.find_main()
        settle(server)
        d = panel.d
        d.xdotool("mousemove", "--window", panel.main, *panel.at(wine_test.HOLD_ARROW))
        first = server.count()
        d.xdotool("mousedown", "1")
        try:
            wire.wait_for("the hold's bytes", lambda: server.count() >= first + 50)
            server.stop()
        finally:
            d.xdotool("mouseup", "1")
        assert set(server.since(first)) == {wine_test.HOLD_CODE}, "the hold's bytes"
        panel.do("click:SYN")
        text = run.box_text(FAILURE_TITLE)
        for said in ("Device: " + server.url,
                     "Nothing listens on 127.0.0.1 port %d" % server.port):
            assert said in text, "the box says:\n%s\nnot %r" % (text, said)
    finally:
        panel.kill()
    print("net_test: %s: a server gone during a hold: the hold ends, the next box names the "
          "device" % server.url.split(":")[0])


def listening(port):
    """Whether something listens on 127.0.0.1:`port` (asked of the kernel, not by connecting:
    a terminal server would take a connection for a client)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if local == "0100007F:%04X" % port and state == "0A":
                return True
    return False


def through_ser2net(run, telnet):
    """A real terminal server: ser2net on 127.0.0.1, its serial side a pseudo-terminal read at
    the line's rate. For RFC 2217 ser2net opens its port at 2400 7E1: only the panel's line
    settings make it 9600 8N1."""
    ser2net = shutil.which("ser2net") or shutil.which("ser2net", path="/usr/sbin:/sbin")
    if not ser2net:
        print("net_test: no ser2net here: the case of a real terminal server is left out")
        return
    line = wire.FarEnd(rate=LINE_RATE)
    with socket.create_server(("127.0.0.1", 0)) as s:
        port = s.getsockname()[1]
    folder = tempfile.mkdtemp(dir=run.work)
    config = os.path.join(folder, "ser2net.yaml")
    with open(config, "w") as f:
        f.write("connection: &panel\n  accepter: %stcp,127.0.0.1,%d\n"
                "  connector: serialdev,%s,%s,local\n" % (
                    "telnet(rfc2217)," if telnet else "", port, line.path,
                    "2400e71" if telnet else "9600n81"))
    server = subprocess.Popen([ser2net, "-n", "-u", "-c", config, "-P",
                               os.path.join(folder, "pid")], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    url = "%s://127.0.0.1:%d" % ("rfc2217" if telnet else "tcp", port)
    panel = None
    try:
        wire.wait_for("ser2net to listen", lambda: listening(port))
        _, panel = run.panel(None, options=["--port", "1=" + url])
        expect_bytes(line, 0, run.expected["start"], "start")
        if telnet:
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(line.slave)
            assert (ispeed, ospeed) == (termios.B9600, termios.B9600), "the line's speed"
            assert cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB) == termios.CS8, (
                "the line's framing is not 8N1")
        panel.find_main()
        for op in ("click:SYN", "close"):
            first = line.count()
            panel.do(op)
            expect_bytes(line, first, run.expected[op], op)
        panel.process.wait(wire.BOUND)
        settle(line)
    finally:
        if panel:
            panel.kill()
        server.terminate()
        server.wait(wire.BOUND)
        line.stop = True
    print("net_test: %s through ser2net: the bytes reach its line%s" % (
        url.split(":")[0], ", set to 9600 8N1" if telnet else ""))


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--exe", required=True)
    args.add_argument("--reference", required=True, help="the Linux build's ui_reference_run")
    args.add_argument("--probe", required=True, help="window_text.exe")
    a = args.parse_args()
    work = tempfile.mkdtemp(prefix="telvis-wine-net-")
    run = None
    try:
        run = Run(a, work)
        for telnet in (False, True):
            the_question(run, telnet)
            session(run, telnet)
            restarted(run, telnet)
            turned_away(run, telnet)
            gone(run, telnet)
            gone_during_hold(run, telnet)
            through_ser2net(run, telnet)
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "net_test-failure.png")
        if run:
            run.display.run("import", "-window", "root", shot)
        print("net_test: the screen at the failure: " + shot)
        raise
    finally:
        if run:
            run.display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
