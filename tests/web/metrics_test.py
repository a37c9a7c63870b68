"""Debian's prometheus scrapes a real telvis --headless panel on loopback, once a second, with
the token from a credentials file, as a facility's would; the test reads what it stored through
its query API. COM1 is a pseudo-terminal reached through a link whose name needs escaping in a
label and is not UTF-8 (a label carries it with U+FFFD for the stray byte, and the exposition
passes promtool's check); taking the terminal away is the adapter falling out.

usage: metrics_test.py TELVIS TELVIS_CTL RULES_FILE
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wire import FarEnd, Program, wait_for  # noqa: E402

TELVIS, CTL, RULES = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
BOUND = 30  # seconds
TOKEN = "metrics-test-token-0123456789abcdef"
NAME = 'Studio "2" \\ Grün'  # escaped in a label, as the device's path below


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Metrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="telvis-metrics-")
        d = cls.dir.name
        cls.data = os.path.join(d, "data")
        os.mkdir(cls.data)
        token_file = os.path.join(d, "token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(TOKEN + "\n")
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cls.env.update(HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_RUNTIME_DIR=d)
        # A device path with a double quote, a backslash and a byte that is not UTF-8: the label
        # must carry it whole, that byte replaced.
        cls.link = os.path.join(os.fsencode(d), b'line "1" \\ a\xff')
        cls.far = FarEnd()
        os.symlink(cls.far.path, cls.link)
        cls.telvis_run = Program([TELVIS, "--headless", "--listen", "127.0.0.1:0", "--data-dir",
                                  cls.data, "--port", b"1=" + cls.link, "--token-file",
                                  token_file, "--name", NAME], cls.env)
        cls.port = int(cls.telvis_run.wait_web_panel("http")["port"])
        wait_for("the start-up transmission", lambda: cls.far.count() >= 22 and cls.far.quiet())

        cls.prom_port = free_port()
        target = f"127.0.0.1:{cls.port}"
        config = os.path.join(d, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""
global:
  scrape_interval: 1s
  scrape_timeout: 1s
rule_files: [{json.dumps(RULES)}]
scrape_configs:
  - job_name: telvis
    authorization:
      type: Bearer
      credentials_file: {json.dumps(token_file)}
    static_configs:
      - targets: [{json.dumps(target)}]
  - job_name: without_token
    static_configs:
      - targets: [{json.dumps(target)}]
""")
        cls.prom = subprocess.Popen(
            ["prometheus", "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(d, "tsdb"),
             "--web.listen-address=127.0.0.1:%d" % cls.prom_port, "--log.level=error"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.prom.kill()
        cls.prom.wait()
        cls.telvis_run.kill()
        cls.far.stop = True
        cls.dir.cleanup()

    def query(self, expr):
        """The samples of an instant query, as {frozenset of labels: value}; {} while
        prometheus is not up yet."""
        url = (f"http://127.0.0.1:{self.prom_port}/api/v1/query?"
               + urllib.parse.urlencode({"query": expr}))
        try:
            with urllib.request.urlopen(url, timeout=5) as r:
                answer = json.load(r)
        except (urllib.error.URLError, ConnectionError):
            return {}
        return {frozenset(s["metric"].items()): float(s["value"][1])
                for s in answer["data"]["result"]}

    def value(self, expr):
        """The one value of `expr`, or None."""
        samples = self.query(expr)
        return next(iter(samples.values())) if len(samples) == 1 else None

    def press(self):
        """POST /api/v1/press/SYN: its status once it has ended."""
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/api/v1/press/SYN",
                                         method="POST",
                                         headers={"Authorization": "Bearer " + TOKEN})
        try:
            with urllib.request.urlopen(request, timeout=BOUND) as r:
                return r.status
        except urllib.error.HTTPError as e:
            return e.code

    def bytes_total(self):
        return self.value('telvis_line_bytes_total{job="telvis"}')

    def listed(self):
        """telvis-ctl list's fields for the panel."""
        run = subprocess.run([CTL, "--data-dir", self.data, "list"], env=self.env,
                             capture_output=True, text=True, timeout=BOUND)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.rstrip("\n").split("\t")

    def test_scraped_line(self):
        # The panel is scraped with the token, and refused without it.
        wait_for("the scrape with the token", lambda: self.value('up{job="telvis"}') == 1)
        wait_for("the scrape without it", lambda: self.value('up{job="without_token"}') == 0)
        bare = urllib.request.Request(f"http://127.0.0.1:{self.port}/metrics")
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(bare, timeout=BOUND)
        self.assertEqual(refused.exception.code, 403)

        # Every byte of the start-up is counted, under the device's own path.
        wait_for("the start-up's bytes", lambda: self.bytes_total() == self.far.count())
        up = self.query('telvis_line_up{job="telvis"}')
        self.assertEqual(list(up.values()), [1.0])
        labels = dict(next(iter(up)))
        self.assertEqual((labels["port"], labels["device"]),
                         ("COM1", self.link.decode("utf-8", "replace")))
        # No window, no operation of the window's: the start-up is the program's own.
        self.assertEqual(
            self.query('telvis_operations_total{job="telvis",origin=~"window|keyboard"}'), {})
        info = self.query('telvis_info{job="telvis"}')
        self.assertEqual([dict(k)["name"] for k in info], [NAME])
        self.assertEqual(self.listed()[5:], [NAME, "up", "-"])

        # A press: the count grows by exactly what reached the far end.
        before, far_before = self.bytes_total(), self.far.count()
        self.assertEqual(self.press(), 200)
        wait_for("the press's bytes", lambda: self.far.count() > far_before and self.far.quiet())
        sent = self.far.count() - far_before
        wait_for("the press counted", lambda: self.bytes_total() == before + sent)
        self.assertEqual(self.value('telvis_operations_total{job="telvis",origin="api"}'), 1)

        # The adapter falls out: the next press fails, and the line is down for that reason.
        self.far.stop = True
        self.far.thread.join(BOUND)
        os.close(self.far.master)
        os.close(self.far.slave)
        os.unlink(self.link)
        self.assertEqual(self.press(), 502)
        wait_for("the line down", lambda: self.value('telvis_line_up{job="telvis"}') == 0)
        failures = self.query('telvis_line_failures_total{job="telvis"}')
        self.assertEqual([dict(k)["reason"] for k in failures], ["No such file or directory"])
        self.assertIsNotNone(
            self.value('telvis_line_last_failure_timestamp_seconds{job="telvis"}'))
        line, failed = self.listed()[6:]
        self.assertEqual(line, "down")
        self.assertRegex(failed, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

        # It comes back: the next press gets through, and the line is up again.
        self.__class__.far = far = FarEnd()
        os.symlink(far.path, self.link)
        self.assertEqual(self.press(), 200)
        wait_for("the line up again", lambda: self.value('telvis_line_up{job="telvis"}') == 1)
        wait_for("its bytes counted", lambda: far.quiet() and
                 self.bytes_total() == before + sent + far.count())
        self.assertEqual(self.listed()[6:], ["up", failed])

        # Every family at once, failures included, as promtool checks an exposition.
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/metrics",
                                         headers={"Authorization": "Bearer " + TOKEN})
        with urllib.request.urlopen(request, timeout=BOUND) as r:
            exposition = r.read()
        self.assertIn(b'device="' + self.link.replace(b"\\", b"\\\\").replace(b'"', b'\\"')
                      .replace(b"\xff", "\ufffd".encode()) + b'"', exposition)
        check = subprocess.run(["promtool", "check", "metrics"], input=exposition,
                               capture_output=True, timeout=BOUND)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

        # The shipped rules loaded beside them.
        url = f"http://127.0.0.1:{self.prom_port}/api/v1/rules"
        with urllib.request.urlopen(url, timeout=5) as r:
            names = {rule["name"] for g in json.load(r)["data"]["groups"] for rule in g["rules"]}
        self.assertLessEqual({"TelvisLineDown", "TelvisPanelGone"}, names)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
