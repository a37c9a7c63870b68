#!/usr/bin/env python3
"""Windows' serial port layer under Wine, COM1 of the prefix a pseudo-terminal whose far end is
read at the line's rate (960 bytes a second): what reaches the line, the line settings the port
was given, and what the operator is told when the port cannot be used.
    serial_line_test.py BUILD_DIR      (Wine set up by scripts/windows-env.sh)"""
import os
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from wire import FarEnd, wait_for  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1))
PROBE = os.path.join(BUILD, "tests", "serial_probe.exe")
PORTS = os.path.join(os.environ["WINEPREFIX"], "ports")
LINE_RATE = 960


def point_com(n, path):
    link = os.path.join(PORTS, f"com{n}")
    os.replace(os.symlink(path, link + ".new") or link + ".new", link)


def probe(*args, **kw):
    return subprocess.Popen([os.environ["WINE"], PROBE, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, **kw)


def result(process):
    out, _ = process.communicate(timeout=60)
    return out.strip().splitlines()


class SerialLine(unittest.TestCase):
    def far_end(self, rate=LINE_RATE):
        far = FarEnd(rate)
        self.addCleanup(lambda: setattr(far, "stop", True))
        point_com(1, far.path)
        return far

    def test_an_exchange_reaches_the_line_whole_in_order(self):
        far = self.far_end()
        lines = result(probe("exchange", "COM1", "300"))
        # Closing waits for the line to take the queued bytes: all are there once it returns.
        self.assertEqual(lines, ["sent 300"])
        wait_for("300 bytes", lambda: far.count() >= 300)
        self.assertEqual(far.since(0), [i % 256 for i in range(300)])

    def test_a_hold_streams_at_9600_8n1(self):
        far = self.far_end()
        own = termios.tcgetattr(far.slave)
        process = probe("hold", "COM1", "1000")
        wait_for("the first byte", lambda: far.count() > 0)
        # The line settings, seen on the pseudo-terminal while the port is open.
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(far.slave)
        self.assertEqual((ispeed, ospeed), (termios.B9600, termios.B9600))
        self.assertEqual(cflag & termios.CSIZE, termios.CS8)
        self.assertEqual(cflag & (termios.PARENB | termios.CSTOPB | termios.CRTSCTS), 0)
        self.assertEqual(iflag & (termios.IXON | termios.IXOFF), 0)
        self.assertEqual(oflag & termios.OPOST, 0)
        line = process.stdout.readline()
        at_release = far.count()
        process.communicate(timeout=60)
        written, _ = map(int, line.split()[1:])
        wait_for("every byte written", lambda: far.count() >= written)
        self.assertEqual(far.since(0), [0x55] * written)
        # Closing gave the port its own line settings back (what a DCB holds: the terminal's
        # other flags are Wine's).
        def line(attrs):
            return attrs[4], attrs[5], attrs[2] & (termios.CSIZE | termios.PARENB | termios.CSTOPB)
        self.assertEqual(line(termios.tcgetattr(far.slave)), line(own))
        # Figures, not checks: on a loaded machine the pace is the scheduler's as much as ours.
        print(f"  held 1 s: {written} bytes ({written / LINE_RATE:.2f} of the line), "
              f"{written - at_release} arrived after the release", file=sys.stderr)

    def test_a_port_that_cannot_be_opened_is_named_with_windows_reason(self):
        far = self.far_end()
        (line,) = result(probe("open", "COM9"))
        self.assertTrue(line.startswith("error 1|COM1 (COM9): "), line)  # no such device
        # Windows' own reason, then the ports Windows has (COM1 among them) to choose from.
        self.assertRegex(line, r"\|Reason: [A-Z][^|]+\|Windows has no port COM9\. "
                               r"The ports it has are:\|    COM1\|")
        self.assertEqual(far.count(), 0)

    def test_a_line_that_takes_nothing_fails_the_write_within_its_bound(self):
        far = FarEnd(None)
        far.stop = True  # nobody reads: the line never moves
        point_com(1, far.path)
        lines = result(probe("stuck", "COM1"))
        self.assertEqual(len(lines), 2, lines)
        # Wine's driver says it holds nothing (what the pseudo-terminal holds is beyond it), so
        # the closing takes the bytes as gone, as the Linux program does on a pseudo-terminal;
        # a driver that says what it still holds is tried against a fake (serial_close_test).
        self.assertRegex(lines[0], r"^stopped after \d+$")
        self.assertTrue(lines[1].startswith("error 6|"), lines[1])  # timed out
        self.assertIn("timed out", lines[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
