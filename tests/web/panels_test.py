"""Many panels on one host: three real panels (two headless with web panels, one windowed on the
offscreen platform), each on a pseudo-terminal and a data folder of its own, found by
`telvis-ctl list` without being told their folders, beside a panel of the same user's that is
none of the test's (the list shows it too; the test counts only its own); a wildcard --listen
address printed as the addresses a browser can open; the systemd unit's command line, which no setting can add an
option to.

usage: panels_test.py TELVIS TELVIS_CTL UNIT_FILE
"""
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wire import FarEnd, Program, frame, read_frame, wait_for  # noqa: E402

TELVIS, CTL, UNIT = sys.argv[1:4]
BOUND = 30  # seconds


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR")}
    env.update(extra)
    return env


class Panel:
    """The real program on a data folder of its own, its COM1 a pseudo-terminal."""

    def __init__(self, root, name, env, listen=None, instrument=None):
        self.data = os.path.join(root, name)
        os.mkdir(self.data)
        self.far = FarEnd()
        self.instrument = instrument
        args = [TELVIS, "--data-dir", self.data, "--port", "1=" + self.far.path]
        if instrument:
            args += ["--name", instrument]
        if listen:
            args += ["--headless", "--listen", listen]
        self.program = Program(args, env)
        self.process, self.stderr = self.program.process, self.program.stderr

    def urls(self):
        return self.program.lines()

    def listed(self):
        """Whether its lock file says all: the panel has listened, and registered."""
        try:
            with open(os.path.join(self.data, "TELVIS.LCK")) as f:
                return "\nsocket " in f.read()
        except OSError:
            return False

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.far.stop = True


class Panels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="telvis-panels-")
        d = cls.dir.name
        cls.run_dir = os.path.join(d, "run")
        os.mkdir(cls.run_dir, 0o700)
        cls.env = clean_env(HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"),
                            XDG_RUNTIME_DIR=cls.run_dir, TMPDIR=d)
        # The user's own panel, running beside the test: its entry where the list looks, its
        # data folder elsewhere.
        cls.elsewhere = tempfile.TemporaryDirectory(prefix="telvis-users-own-")
        cls.stranger = Panel(cls.elsewhere.name, "own", clean_env(HOME=d, TMPDIR=d,
                             XDG_CONFIG_HOME=os.path.join(d, "config")), "127.0.0.1:0")
        cls.panels = [Panel(d, "one", cls.env, "127.0.0.1:0", instrument="Studio 2 \u00e9"),
                      Panel(d, "two", cls.env, "127.0.0.1:0"),
                      # Windowed, and with no XDG_RUNTIME_DIR: its socket, and its entry, go to
                      # TMPDIR/telvis-UID, where the list looks too.
                      Panel(d, "three", clean_env(HOME=d, TMPDIR=d, QT_QPA_PLATFORM="offscreen",
                                                  XDG_CONFIG_HOME=os.path.join(d, "config")))]
        try:
            for p in cls.panels + [cls.stranger]:
                wait_for("panel " + p.data, p.listed)
            for p in cls.panels[:2]:
                p.program.wait_web_panel("http")
            # Each has sent its start-up (the whole setup) and stands idle.
            wait_for("three idle panels", lambda: [p["busy"] for p in cls.own(json.loads(
                subprocess.run([CTL, "list", "--json"], env=cls.env, capture_output=True,
                               text=True, timeout=BOUND).stdout))] == [False] * 3)
        except AssertionError:
            for p in cls.panels + [cls.stranger]:
                p.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        for p in cls.panels + [cls.stranger]:
            p.stop()
        cls.dir.cleanup()
        cls.elsewhere.cleanup()

    @classmethod
    def mine(cls, data_dir):
        return os.path.realpath(data_dir).startswith(os.path.realpath(cls.dir.name) + os.sep)

    @classmethod
    def own(cls, entries):
        """The panels of the test's own folder, of all those listed."""
        return [e for e in entries if cls.mine(e["data_dir"])]

    def ctl(self, *args, env=None):
        return subprocess.run([CTL, *args], env=env or self.env, capture_output=True, text=True,
                              timeout=BOUND)

    def listing(self, env=None):
        run = self.ctl("list", "--json", env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        return {os.path.basename(p["data_dir"]): p for p in self.own(json.loads(run.stdout))}

    def test_0_headless_loads_no_window_or_tls_library(self):
        """A headless panel without TLS has none of Qt's widget and GUI libraries mapped, nor its
        TLS backend and OpenSSL: they cost most of its memory and it needs none of them."""
        headless = [p for p in self.panels if p.urls()]
        self.assertTrue(headless)
        for p in headless:
            with open(f"/proc/{p.process.pid}/maps") as f:
                names = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
            loaded = sorted(n for n in names if re.match(
                r"libQt6(Widgets|Gui)\.|libssl\.|libcrypto\.|libqopensslbackend", n))
            self.assertEqual(loaded, [], p.data)

    def test_0a_headless_without_the_headless_program_runs_itself(self):
        """Where telvis cannot hand a headless run over (no telvis-headless beside it), it runs
        the panel itself, without a window all the same."""
        d = os.path.join(self.dir.name, "alone")
        os.makedirs(os.path.join(d, "bin"))
        alone = os.path.join(d, "bin", "telvis")
        shutil.copy(TELVIS, alone)
        far = FarEnd()
        program = Program([alone, "--headless", "--listen", "127.0.0.1:0", "--data-dir",
                           os.path.join(d, "data"), "--port", "1=" + far.path], self.env)
        try:
            program.wait_web_panel("http")
            wait_for("the start-up transmission", lambda: far.count() >= 22)
            self.assertEqual(os.path.realpath(f"/proc/{program.process.pid}/exe"), alone)
            program.process.send_signal(signal.SIGTERM)
            self.assertEqual(program.process.wait(BOUND), 0, program.stderr)
        finally:
            program.kill()
            far.stop = True

    def test_1_list_shows_every_panel(self):
        run = self.ctl("list")
        self.assertEqual(run.returncode, 0, run.stderr)
        listed = [line.split("\t") for line in run.stdout.splitlines()]
        self.assertEqual(listed, sorted(listed), "sorted by data folder")
        self.assertIn(os.path.realpath(self.stranger.data), [line[0] for line in listed])
        lines = [line for line in listed if self.mine(line[0])]
        self.assertEqual(len(lines), 3, run.stdout)
        expected = []
        for p in self.panels:
            web = p.urls()[0]["url"] if p.urls() else "-"
            # COM2..COM4: nobody chose them, and the list says so.
            devices = ",".join(["COM1*=" + p.far.path] +
                               [f"COM{n}=/dev/ttyS{n - 1} (not chosen)" for n in (2, 3, 4)])
            expected.append([os.path.realpath(p.data), devices, web,
                             "headless" if p.urls() else "windowed", "idle",
                             p.instrument or "-", "up", "-"])
        self.assertEqual(lines, sorted(expected))

        panels = self.listing()
        self.assertEqual(sorted(panels), ["one", "three", "two"])
        for p in self.panels:
            entry = panels[os.path.basename(p.data)]
            self.assertEqual(entry["pid"], p.process.pid)
            self.assertEqual(entry["devices"]["COM1"], p.far.path)
            self.assertEqual(entry["unchosen"], ["COM2", "COM3", "COM4"])
            self.assertEqual(entry["port"], 1)
            self.assertIs(entry["busy"], False)
            self.assertIs(entry["headless"], bool(p.urls()))
            self.assertEqual(entry["name"], p.instrument)
            # url: the page's address with its token, as the start printed it; none without a
            # web panel.
            run = self.ctl("--data-dir", p.data, "url")
            if p.urls():
                self.assertEqual((run.returncode, run.stdout), (0, "".join(
                    f"{u['url']}#token={u['token']}\n" for u in p.urls())), run.stderr)
            else:
                self.assertEqual(run.returncode, 1)
                self.assertIn("without --listen", run.stderr)
            # The name is in the panel's state as well (null when none was given).
            run = self.ctl("--data-dir", p.data, "state")
            self.assertEqual(json.loads(run.stdout)["name"], p.instrument, run.stderr)

        # --data-dir: that folder's panel only; none running there is status 3.
        run = self.ctl("--data-dir", self.panels[1].data, "list")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split("\t")[0], os.path.realpath(self.panels[1].data))
        empty = os.path.join(self.dir.name, "empty")
        os.mkdir(empty)
        self.assertEqual(self.ctl("--data-dir", empty, "list").returncode, 3)

        # No panel on the default folder, while panels run on others: the way to them.
        run = self.ctl("state")
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn("panels run on other folders: telvis-ctl list shows them", run.stderr)

    def test_2_a_held_arrow_is_busy(self):
        """A page holds an arrow of panel one: listed busy while it streams, idle after."""
        panel = self.panels[0]
        m = panel.urls()[0]
        host, port = m["host"], m["port"]
        s = socket.create_connection((host, int(port)), timeout=BOUND)
        s.sendall((f"GET /ws HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(1)
        self.assertIn(b" 101 ", head)
        s.sendall(frame(json.dumps({"op": "token", "token": m["token"]})))
        self.assertEqual(read_frame(s)[0], 1)  # the view

        # Pings answered while the arrow is held, as a page does.
        def pong():
            try:
                while True:
                    opcode, payload = read_frame(s)
                    if opcode is None:
                        return
                    if opcode == 9:
                        s.sendall(frame(payload.decode("latin-1"), opcode=0xA))
            except OSError:
                return  # closed by the test
        threading.Thread(target=pong, daemon=True).start()
        before = panel.far.count()
        s.sendall(frame(json.dumps({"op": "press", "name": "GRAT_UP_COM", "id": 1})))
        wait_for("the hold's steps", lambda: panel.far.count() > before + 4)
        listed = self.listing()
        s.sendall(frame(json.dumps({"op": "release", "id": 1})))
        self.assertIs(listed["one"]["busy"], True)
        self.assertIs(listed["two"]["busy"], False)
        wait_for("panel one idle", lambda: self.listing()["one"]["busy"] is False)
        s.shutdown(socket.SHUT_RDWR)
        s.close()

    def test_3_an_ended_panel_leaves_the_list(self):
        """SIGTERM: the panel takes its entry away. A killed one leaves its entry, which the
        list skips and removes."""
        entries = lambda: sorted(n for n in os.listdir(self.run_dir) if n.endswith(".dir"))
        self.assertEqual(len(entries()), 2)
        one, two = self.panels[0], self.panels[1]
        one.process.send_signal(signal.SIGTERM)
        self.assertEqual(one.process.wait(BOUND), 0, "".join(one.stderr))
        self.assertEqual(len(entries()), 1)
        two.process.kill()
        two.process.wait()
        self.assertEqual(len(entries()), 1)
        self.assertEqual(sorted(self.listing()), ["three"])
        self.assertEqual(len(entries()), 0)

    def test_4_wildcard_listen_prints_addresses_a_browser_opens(self):
        d = self.dir.name
        data = os.path.join(d, "wild")
        os.mkdir(data)
        program = Program([TELVIS, "--headless", "--listen", "0.0.0.0:0", "--data-dir", data],
                          self.env)
        process, lines = program.process, program.stderr
        try:
            wait_for("the warning after the addresses",
                     lambda: any("not encrypted" in line for line in lines))
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(BOUND)
        hosts = [m["host"] for m in program.lines() if m["scheme"] == "http"]
        self.assertEqual(hosts[0], "127.0.0.1", lines)
        self.assertNotIn("0.0.0.0", hosts)
        # Every IPv4 address of the host's interfaces, as the kernel lists them.
        own = json.loads(subprocess.run(["ip", "-j", "-4", "address", "show", "up"],
                                        capture_output=True, text=True, check=True).stdout)
        expected = {a["local"] for face in own for a in face.get("addr_info", [])}
        self.assertEqual(set(hosts), expected | {"127.0.0.1"})
        for h in hosts:
            ipaddress.IPv4Address(h)

    def test_5_unit_settings_cannot_add_options(self):
        """The unit's command line, run by sh as systemd runs it, with a stand-in program:
        each setting is one argument, and the TLS options come only with a certificate."""
        with open(UNIT) as f:
            text = f.read().replace("\\\n", " ")
        line = next(l for l in text.splitlines() if l.startswith("ExecStart="))
        script = re.match(r"ExecStart=/bin/sh -c '(.*)'$", line).group(1).replace("$$", "$")
        stand_in = os.path.join(self.dir.name, "args.py")
        with open(stand_in, "w") as f:
            f.write("import json, sys\nprint(json.dumps(sys.argv[1:]))\n")
        script = script.replace("/usr/bin/telvis", f"{sys.executable} {stand_in}")

        def args(**settings):
            env = dict(STATE_DIRECTORY="/var/lib/telvis/a", TELVIS_LISTEN="127.0.0.1:8080",
                       TELVIS_TOKEN_FILE="/var/lib/telvis/a/web-token")
            env.update(settings)
            run = subprocess.run(["/bin/sh", "-c", script], env=env, capture_output=True,
                                 text=True, check=True, timeout=BOUND)
            return json.loads(run.stdout)

        plain = args(TELVIS_DEVICE="/dev/ttyUSB0")
        self.assertEqual(plain, ["--headless", "--data-dir", "/var/lib/telvis/a",
                                 "--port", "1=/dev/ttyUSB0", "--listen", "127.0.0.1:8080",
                                 "--token-file", "/var/lib/telvis/a/web-token"])
        # The instance's name (the unit's default), one argument whatever it holds.
        named = args(TELVIS_DEVICE="/dev/ttyUSB0", TELVIS_NAME="bench 2 $(id) --trace /t")
        self.assertEqual(named, plain + ["--name", "bench 2 $(id) --trace /t"])
        hostile = args(TELVIS_DEVICE="/dev/x --trace /tmp/t", TELVIS_LISTEN="* $(id)",
                       TELVIS_TLS_CERT="/etc/c.pem --data-dir /", TELVIS_TLS_KEY="k;id")
        self.assertEqual(hostile[3:6], ["--port", "1=/dev/x --trace /tmp/t", "--listen"])
        self.assertEqual(hostile[6], "* $(id)")
        self.assertEqual(hostile[-4:], ["--tls-cert", "/etc/c.pem --data-dir /",
                                        "--tls-key", "k;id"])
        self.assertEqual(len(hostile), len(plain) + 4)

        # The same line starts the real program (exec: SIGTERM reaches it), which ends cleanly.
        far = FarEnd()
        state = os.path.join(self.dir.name, "state")
        os.mkdir(state)
        real = script.replace(f"{sys.executable} {stand_in}", TELVIS)
        env = dict(self.env, STATE_DIRECTORY=state, TELVIS_DEVICE=far.path,
                   TELVIS_LISTEN="127.0.0.1:0", TELVIS_TOKEN_FILE=os.path.join(state, "token"))
        program = Program(["/bin/sh", "-c", real], env)
        process, lines = program.process, program.stderr
        try:
            program.wait_web_panel("http")
            wait_for("its start-up's bytes", lambda: far.count() > 0)
        finally:
            process.send_signal(signal.SIGTERM)
            code = process.wait(BOUND)
            far.stop = True
        self.assertEqual(code, 0, "".join(lines))
        self.assertTrue(os.path.exists(os.path.join(state, "TELVIS.SET")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
