"""The HTTP API of telvis --headless --listen, over HTTPS, driven with curl as a button panel or
a script would: the real program, a pseudo-terminal as COM1 whose far end takes 960 bytes a
second, telvis-ctl beside it for what the API must say alike.

usage: api_test.py TELVIS TELVIS_CTL
"""
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wire import FarEnd, Program, wait_for  # noqa: E402

TELVIS, CTL = sys.argv[1], sys.argv[2]
BOUND = 30  # seconds
LINE_RATE = 960  # bytes a second at 9600 baud


class Api(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="telvis-api-")
        d = cls.dir.name
        cls.data = os.path.join(d, "data")
        os.mkdir(cls.data)
        cls.cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cls.cert],
                       check=True, capture_output=True)
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cls.env.update(HOME=d, XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_RUNTIME_DIR=d)
        cls.far = FarEnd(rate=LINE_RATE)
        run = Program([TELVIS, "--headless", "--listen", "127.0.0.1:0", "--data-dir", cls.data,
                       "--port", "1=" + cls.far.path, "--tls-cert", cls.cert, "--tls-key", key],
                      cls.env)
        cls.telvis_run = run
        m = run.wait_web_panel("https")
        cls.port, cls.token = int(m["port"]), m["token"]
        cls.base = f"https://127.0.0.1:{cls.port}"
        wait_for("the start-up transmission", lambda: cls.far.count() >= 22 and cls.far.quiet())

    @classmethod
    def tearDownClass(cls):
        cls.telvis_run.kill()
        cls.far.stop = True
        cls.dir.cleanup()

    def curl(self, method, route, *headers, token=True, bound=BOUND):
        """(status, JSON answer) of one request, as curl makes it."""
        args = ["curl", "-sS", "--cacert", self.cert, "--max-time", str(bound), "-X", method,
                "-w", "\n%{http_code}", self.base + route]
        if token:
            args += ["-H", "Authorization: Bearer " + self.token]
        for h in headers:
            args += ["-H", h]
        run = subprocess.run(args, capture_output=True, text=True, timeout=bound + 5)
        body, _, status = run.stdout.rpartition("\n")
        try:
            return int(status or 0), json.loads(body)
        except ValueError:  # not JSON: a fault the tests report as such
            return int(status or 0), None

    def ctl(self, *words):
        run = subprocess.run([CTL, "--data-dir", self.data, *words], env=self.env,
                             capture_output=True, text=True, timeout=BOUND)
        return run.returncode, run.stdout.strip(), run.stderr.strip()

    def settled(self):
        """The count of bytes once the panel has done all it was asked (the state is read in
        the queue's turn, behind everything before it) and the line is quiet."""
        self.assertEqual(self.curl("GET", "/api/v1/state")[0], 200)
        wait_for("a quiet line", self.far.quiet)
        return self.far.count()

    def test_1_press_with_the_token_reaches_the_line_and_the_state(self):
        before = self.settled()
        sync = self.curl("GET", "/api/v1/state")[1]["SYN_STATE"]
        self.assertEqual(self.curl("POST", "/api/v1/press/SYN"), (200, {"ok": True}))
        self.assertEqual(self.settled() - before, 2)
        self.assertEqual(self.far.since(before), [91, 78])
        status, state = self.curl("GET", "/api/v1/state")
        self.assertEqual(status, 200)
        code, out, err = self.ctl("state")
        self.assertEqual(code, 0, err)
        self.assertEqual(state, json.loads(out))
        self.assertNotEqual(state["SYN_STATE"], sync, state)
        status, names = self.curl("GET", "/api/v1/controls")
        self.assertEqual(status, 200)
        self.assertIn({"name": "SYN", "caption": "SYNC"}, names["controls"])
        self.assertIn("GRAT_UP_COM", names["arrows"])

    def test_2_callers_without_the_token_reach_nothing(self):
        before = self.settled()
        wrong = "A" * len(self.token)
        callers = [
            ("no token", []),
            ("a wrong token", ["Authorization: Bearer " + wrong]),
            ("the token one character short", ["Authorization: Bearer " + self.token[:-1]]),
            ("the token, not as a bearer", ["Authorization: Basic " + self.token]),
            ("a cookie from another site's page",
             [f"Cookie: token={self.token}", "Origin: https://elsewhere.example",
              "Referer: https://elsewhere.example/"]),
        ]
        for what, headers in callers:
            for route in ("/api/v1/press/SYN", "/api/v1/hold/GRAT_UP_COM?ms=500"):
                with self.subTest(what, route=route):
                    status, answer = self.curl("POST", route, *headers, token=False)
                    self.assertEqual(status, 401)
                    self.assertEqual(answer["ok"], False)
            with self.subTest(what, route="state"):
                status, answer = self.curl("GET", "/api/v1/state", *headers, token=False)
                self.assertEqual(status, 401)
                self.assertNotIn("SYN_STATE", answer)
        self.assertEqual(self.settled(), before)

    def test_3_names_and_values_are_checked_as_telvis_ctl_checks_them(self):
        before = self.settled()
        for route, words, status in [("/api/v1/press/NOPE", ["press", "NOPE"], 404),
                                     ("/api/v1/recall/9", ["recall", "9"], 400),
                                     ("/api/v1/level/phase/300", ["level", "phase", "300"], 400)]:
            with self.subTest(route):
                got, answer = self.curl("POST", route)
                self.assertEqual(got, status)
                code, _, err = self.ctl(*words)
                self.assertEqual(code, 2)
                self.assertIn(answer["reason"], err)
        with self.subTest("no such route"):
            self.assertEqual(self.curl("POST", "/api/v1/dance")[0], 404)
        with self.subTest("a body"):
            # The page's head screen: no request here has a body; refused in the API's JSON.
            self.assertEqual(self.curl("POST", "/api/v1/press/SYN", "Content-Type: text/plain",
                                       "Content-Length: 100000"),
                             (400, {"ok": False, "error": "malformed",
                                    "reason": "a request with a body"}))
        self.assertEqual(self.settled(), before)

    def test_4_hold_is_bounded_by_its_time_and_by_its_caller(self):
        before = self.settled()
        started = time.monotonic()
        self.assertEqual(self.curl("POST", "/api/v1/hold/SHIFTUP_COM?ms=400"), (200, {"ok": True}))
        answered = time.monotonic() - started
        end = self.settled()
        held = self.far.since(before)
        self.assertGreaterEqual(answered, 0.4)
        # Steps of prefix and value for about 0.4 s of the line, and none after the answer.
        self.assertEqual(len(held) % 2, 0)
        self.assertEqual(set(held[0::2]), {held[0]})
        self.assertGreater(len(held), 0.4 * LINE_RATE * 0.5)
        self.assertLess(len(held), (answered + 0.1) * LINE_RATE)
        self.assertEqual(self.curl("POST", "/api/v1/hold/SHIFTUP_COM?ms=10001")[0], 400)

        # A caller gone mid-hold (a key's request cut off) ends its 10 s hold at once.
        curl = subprocess.Popen(["curl", "-sS", "--cacert", self.cert, "-X", "POST", "-H",
                                 "Authorization: Bearer " + self.token,
                                 self.base + "/api/v1/hold/SHIFTDWN_COM?ms=10000"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the hold", lambda: self.far.count() >= end + 40)
        left = time.monotonic()
        curl.kill()
        curl.wait()
        wait_for("the hold's end", lambda: self.far.quiet(), bound=5)
        self.assertLess(time.monotonic() - left, 5)

    def test_5_a_failure_on_the_line_is_told_as_telvis_ctl_tells_it(self):
        self.assertEqual(self.curl("POST", "/api/v1/port/2"), (200, {"ok": True}))
        try:
            status, answer = self.curl("POST", "/api/v1/press/SYN")
            code, _, err = self.ctl("press", "SYN")
        finally:
            self.assertEqual(self.curl("POST", "/api/v1/port/1")[0], 200)
        self.assertEqual(status, 502, answer)
        self.assertEqual(code, 1)
        self.assertEqual(err, f"telvis-ctl: {answer['error']}: {answer['reason']}")

    def test_5a_step_makes_exactly_n_whole_pairs(self):
        """step through curl and telvis-ctl: N steps of prefix and value at the line's pace,
        no more; one when no N is given."""
        phase = self.curl("GET", "/api/v1/state")[1]["PHASE_LEVEL"]
        self.assertLess(phase, 200)
        cases = [(lambda: self.curl("POST", "/api/v1/step/PHASE_CCW_COM?n=40"), +1, 40),
                 (lambda: self.ctl("step", "PHASE_CW_COM", "7"), -1, 7),
                 (lambda: self.curl("POST", "/api/v1/step/PHASE_CW_COM"), -1, 1),
                 (lambda: self.ctl("step", "phase_ccw_com"), +1, 1)]
        for step, delta, n in cases:
            with self.subTest(delta=delta, n=n):
                before = self.settled()
                self.assertIn(step(), [(200, {"ok": True}), (0, "", "")])
                self.assertEqual(self.settled() - before, 2 * n)
                expected = []
                for i in range(n):
                    expected += [120, phase + delta * (i + 1)]
                self.assertEqual(self.far.since(before), expected)
                phase += delta * n
        before = self.settled()
        self.assertEqual(self.curl("POST", "/api/v1/step/PHASE_CW_COM?n=256")[0], 400)
        self.assertEqual(self.curl("POST", "/api/v1/step/SYN?n=2")[0], 404)
        # A parameter twice, or one the route does not take: refused, not half understood.
        for query in ("n=5&n=7", "count=5", "N=5"):
            with self.subTest(query=query):
                status, answer = self.curl("POST", "/api/v1/step/PHASE_CW_COM?" + query)
                self.assertEqual((status, answer["error"]), (400, "malformed"), answer)
        self.assertEqual(self.curl("POST", "/api/v1/hold/SHIFTUP_COM?ms=100&ms=200")[0], 400)
        self.assertEqual(self.ctl("step", "PHASE_CW_COM", "0")[0], 2)
        self.assertEqual(self.ctl("step", "PHASE_CW_COM", "")[0], 2)
        self.assertEqual(self.settled(), before)

    def test_5b_a_recall_of_an_empty_memory_says_so(self):
        """The state lists the memories that hold a setup; a recall of another sends the
        current setup again, and curl and telvis-ctl are told so."""
        state = self.curl("GET", "/api/v1/state")[1]
        self.assertNotIn(7, state["memories"])
        note = "memory 7 was empty: the panel's current setup was sent again"
        before = self.settled()
        self.assertEqual(self.curl("POST", "/api/v1/recall/7"), (200, {"ok": True, "note": note}))
        self.assertGreater(self.settled(), before)  # the whole setup, as a recall sends it
        self.assertEqual(self.ctl("recall", "7"), (0, note, ""))
        self.assertEqual(self.ctl("save", "7"), (0, "", ""))
        self.assertIn(7, self.curl("GET", "/api/v1/state")[1]["memories"])
        self.assertEqual(self.curl("POST", "/api/v1/recall/7"), (200, {"ok": True}))

    def test_6_one_caller_has_few_actions_waiting(self):
        """Past 16 waiting actions from one address, a request is answered at once and queues
        nothing; the callers' going releases what they held and what waited."""
        tls = ssl.create_default_context(cafile=self.cert)
        sockets = [tls.wrap_socket(socket.create_connection(("127.0.0.1", self.port),
                                                            timeout=BOUND),
                                   server_hostname="127.0.0.1") for _ in range(18)]
        request = (f"POST /api/v1/hold/GRAT_DWN_COM?ms=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   f"Authorization: Bearer {self.token}\r\n\r\n").encode()
        for s in sockets:
            s.sendall(request)
            s.setblocking(False)
        answers = {}

        def read_some():
            ready, _, _ = select.select([s for s in sockets if s not in answers], [], [], 0.05)
            for s in ready:
                try:
                    answers[s] = s.recv(4096).split(b"\r\n")[0].decode()
                except ssl.SSLWantReadError:  # a TLS record that is no answer (a ticket)
                    pass
            return len(answers) >= 2

        wait_for("the callers past the bound", read_some, bound=10)
        self.assertEqual(sorted(answers.values()), ["HTTP/1.1 429 Too Many Requests"] * 2)
        for s in sockets:
            s.close()
        wait_for("the holds' end", lambda: self.far.quiet(), bound=5)
        before = self.far.count()
        self.assertEqual(self.curl("POST", "/api/v1/press/SYN", bound=5), (200, {"ok": True}))
        self.assertEqual(self.settled() - before, 2)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
