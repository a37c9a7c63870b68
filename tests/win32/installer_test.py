#!/usr/bin/env python3
"""The Windows installer under Wine: a silent per-user install puts the program, its help text
and icon in %LOCALAPPDATA%\\Programs\\Telvis with a Start menu entry, an uninstaller and the
user's entry in the installed programs; the silent uninstall takes all that away again and
leaves the user's records alone. Its pages, gone through as a user does on the display: the
licence shown for information (no "I Agree"), the last page offering to start Telvis (which
then starts, and leaves no lock file when it closes at the end of the session), and the
uninstaller saying that the records are kept, and where. The user's own data folder is set
aside for the test and put back after it.
    installer_test.py INSTALLER PROGRAM HELP PROBE     (Wine set up by scripts/windows-env.sh;
                                                         PROBE: accessible_probe.exe)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

INSTALLER, PROGRAM, HELP, PROBE = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]
WINE = os.environ["WINE"]
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Telvis"
BOUND = 60  # seconds


def wine(*args):
    return subprocess.run([WINE, *args], capture_output=True, text=True, timeout=BOUND)


def unix_path(windows_path):
    return wine("winepath", "-u", windows_path).stdout.strip()


def windows_variable(variable):
    return wine("cmd", "/c", "echo", f"%{variable}%").stdout.strip()


def folder_of(variable):
    """A folder of the user's, as Windows names it (%LOCALAPPDATA%), on this side."""
    return unix_path(windows_variable(variable))


def wait_for(what, done):
    end = time.monotonic() + BOUND
    while not done():
        if time.monotonic() > end:
            raise AssertionError(f"no {what} within {BOUND} s")
        time.sleep(0.1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=BOUND)


class Installer(unittest.TestCase):
    def setUp(self):
        local = folder_of("LOCALAPPDATA")
        self.home = os.path.join(local, "Programs", "Telvis")
        self.entry = os.path.join(folder_of("APPDATA"), "Microsoft", "Windows", "Start Menu",
                                  "Programs", "Telvis.lnk")
        # The user's data folder, set aside: the test's own records go there meanwhile.
        self.records = os.path.join(local, "Telvis")
        self.aside = None
        if os.path.lexists(self.records):
            self.aside = tempfile.mkdtemp(prefix="telvis-installer-")
            shutil.move(self.records, os.path.join(self.aside, "Telvis"))
        self.addCleanup(self.put_records_back)

    def put_records_back(self):
        shutil.rmtree(self.records, ignore_errors=True)
        if self.aside:
            shutil.move(os.path.join(self.aside, "Telvis"), self.records)
            os.rmdir(self.aside)

    def test_installs_for_the_user_and_uninstalls_leaving_the_records(self):
        os.makedirs(self.records)
        with open(os.path.join(self.records, "TELVIS.SET"), "wb") as f:
            f.write(bytes(range(44)))

        # The installer ends when the installing does: it runs as one process.
        self.assertEqual(wine(INSTALLER, "/S").returncode, 0)
        self.assertEqual(sorted(os.listdir(self.home)),
                         ["LICENSE.txt", "TELVIS.HLP", "telvis.exe", "telvis.ico", "uninstall.exe"])
        self.assertEqual(read(os.path.join(self.home, "telvis.exe")), read(PROGRAM))
        self.assertEqual(read(os.path.join(self.home, "TELVIS.HLP")), read(HELP))
        self.assertTrue(os.path.isfile(self.entry), self.entry)
        listed = wine("reg", "query", KEY).stdout
        self.assertIn("uninstall.exe", listed)
        self.assertIn("DisplayName", listed)
        # Nothing for every user: no folder under Program Files, no machine-wide entry.
        self.assertFalse(os.path.exists(unix_path(r"C:\Program Files\Telvis")))
        self.assertNotEqual(wine("reg", "query", KEY.replace("HKCU", "HKLM")).returncode, 0)
        # A silent install starts nothing.
        self.assertFalse(os.path.exists(os.path.join(self.records, "TELVIS.LCK")))

        # The uninstaller hands over to a copy of itself and returns at once: its work is
        # waited for.
        self.assertEqual(wine(os.path.join(self.home, "uninstall.exe"), "/S").returncode, 0)
        wait_for("uninstalled program", lambda: not os.path.exists(self.home))
        wait_for("Start menu entry gone", lambda: not os.path.exists(self.entry))
        self.assertNotEqual(wine("reg", "query", KEY).returncode, 0)
        self.assertEqual(read(os.path.join(self.records, "TELVIS.SET")), bytes(range(44)))

    def test_its_pages_as_a_user_goes_through_them(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no display")
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(wm.wait, BOUND)
        self.addCleanup(wm.terminate)
        setup = subprocess.Popen([WINE, INSTALLER], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: setup.poll() is None and setup.kill())

        page = self.page("licence", lambda names: any("Next" in n for n in names))
        self.assertFalse([n for n in page if "Agree" in n or "accept the terms" in n], page)
        self.assertTrue([n for n in page if "no acceptance" in n], page)
        self.press("Return")  # Next
        self.page("folder", lambda names: any("Install" == n.replace("&", "") for n in names))
        self.press("Return")  # Install
        page = self.page("last", lambda names: "Start Telvis" in names)
        self.press("Return")  # Finish, with Start Telvis ticked
        setup.wait(BOUND)

        # Telvis started: at its first start it asks for the port; the end of the session
        # closes it, and a clean close leaves no lock file behind.
        wait_for("Telvis's question", lambda: self.window("SERIAL DEVICES"))
        lock = os.path.join(self.records, "TELVIS.LCK")
        self.assertTrue(os.path.exists(lock))
        self.assertEqual(wine("wineboot", "--end-session").returncode, 0)
        wait_for("Telvis to close", lambda: not os.path.exists(lock))
        wait_for("Telvis's windows to go", lambda: not self.window("SERIAL DEVICES"))

        remove = subprocess.Popen([WINE, os.path.join(self.home, "uninstall.exe")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: remove.poll() is None and remove.kill())
        page = self.page("uninstaller", lambda names: any("kept" in n for n in names))
        kept = windows_variable("LOCALAPPDATA") + "\\Telvis"
        self.assertTrue([n for n in page if "records" in n and kept in n], (kept, page))
        self.press("Return")  # Uninstall
        wait_for("uninstalled program", lambda: not os.path.exists(self.home))
        self.page("uninstaller's end", lambda names: any("Close" in n for n in names))
        self.press("Return")  # Close

    def window(self, title):
        return x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").stdout.split()

    def page(self, what, shown):
        """The names of the controls of the installer's page `what`, once `shown` holds for
        them: what assistive technology reads."""
        names = []

        def look():
            found = x("xdotool", "search", "--onlyvisible", "--name", "^Telvis").stdout.split()
            if not found:
                return False
            self.setup_window = found[-1]
            title = x("xdotool", "getwindowname", self.setup_window).stdout.rstrip("\n")
            out = subprocess.run([WINE, PROBE, title], capture_output=True, timeout=BOUND).stdout
            names[:] = [line.split("\t")[1].replace("&", "")
                        for line in out.decode("utf-8", "replace").splitlines()
                        if line.count("\t") >= 2 and line.split("\t")[1]]
            return shown(names)
        wait_for(f"the installer's {what} page", look)
        return names

    def press(self, key):
        x("xdotool", "windowactivate", "--sync", self.setup_window)
        x("xdotool", "key", key)


if __name__ == "__main__":
    unittest.main(verbosity=2)
