#!/usr/bin/env python3
"""The Windows installer under Wine: a silent per-user install puts the program, its help text
and icon in %LOCALAPPDATA%\\Programs\\Telvis with a Start menu entry, an uninstaller and the
user's entry in the installed programs; the silent uninstall takes all that away again and
leaves the user's records alone.
    installer_test.py INSTALLER PROGRAM HELP     (Wine set up by scripts/windows-env.sh)"""
import os
import subprocess
import sys
import time
import unittest

INSTALLER, PROGRAM, HELP = (os.path.abspath(a) for a in sys.argv[1:4])
del sys.argv[1:4]
WINE = os.environ["WINE"]
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Telvis"
BOUND = 60  # seconds


def wine(*args):
    return subprocess.run([WINE, *args], capture_output=True, text=True, timeout=BOUND)


def unix_path(windows_path):
    return wine("winepath", "-u", windows_path).stdout.strip()


def folder_of(variable):
    """A folder of the user's, as Windows names it (%LOCALAPPDATA%), on this side."""
    return unix_path(wine("cmd", "/c", "echo", f"%{variable}%").stdout.strip())


def wait_for(what, done):
    end = time.monotonic() + BOUND
    while not done():
        if time.monotonic() > end:
            raise AssertionError(f"no {what} within {BOUND} s")
        time.sleep(0.1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Installer(unittest.TestCase):
    def test_installs_for_the_user_and_uninstalls_leaving_the_records(self):
        local = folder_of("LOCALAPPDATA")
        home = os.path.join(local, "Programs", "Telvis")
        entry = os.path.join(folder_of("APPDATA"), "Microsoft", "Windows", "Start Menu",
                             "Programs", "Telvis.lnk")
        records = os.path.join(local, "Telvis")
        os.makedirs(records, exist_ok=True)
        with open(os.path.join(records, "TELVIS.SET"), "wb") as f:
            f.write(bytes(range(44)))

        # The installer ends when the installing does: it runs as one process.
        self.assertEqual(wine(INSTALLER, "/S").returncode, 0)
        self.assertEqual(sorted(os.listdir(home)),
                         ["LICENSE.txt", "TELVIS.HLP", "telvis.exe", "telvis.ico", "uninstall.exe"])
        self.assertEqual(read(os.path.join(home, "telvis.exe")), read(PROGRAM))
        self.assertEqual(read(os.path.join(home, "TELVIS.HLP")), read(HELP))
        self.assertTrue(os.path.isfile(entry), entry)
        listed = wine("reg", "query", KEY).stdout
        self.assertIn("uninstall.exe", listed)
        self.assertIn("DisplayName", listed)
        # Nothing for every user: no folder under Program Files, no machine-wide entry.
        self.assertFalse(os.path.exists(unix_path(r"C:\Program Files\Telvis")))
        self.assertNotEqual(wine("reg", "query", KEY.replace("HKCU", "HKLM")).returncode, 0)

        # The uninstaller hands over to a copy of itself and returns at once: its work is
        # waited for.
        self.assertEqual(wine(os.path.join(home, "uninstall.exe"), "/S").returncode, 0)
        wait_for("uninstalled program", lambda: not os.path.exists(home))
        wait_for("Start menu entry gone", lambda: not os.path.exists(entry))
        self.assertNotEqual(wine("reg", "query", KEY).returncode, 0)
        self.assertEqual(read(os.path.join(records, "TELVIS.SET")), bytes(range(44)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
