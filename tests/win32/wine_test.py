#!/usr/bin/env python3
"""telvis.exe under Wine on a virtual display, with a pseudo-terminal as COM1 read at the line's
rate (960 bytes/s), against the Linux program doing the same operations (ui_reference_run):

- a first start: the question of the port comes before any byte, then the start-up's bytes;
- its buttons and arrows read by assistive technology as the face names them, in focus order;
- a click of each kind, a key's tap of an arrow, a memory saved and recalled, CAL AUDIO opened,
  trimmed and closed, the main window closed: each operation's bytes as the Linux program's;
- a second start on the same data folder sends nothing and leaves the first running;
- the record files the two programs leave behind, byte for byte;
- a held arrow, by the mouse or by Space, keeps the line's pace and stops at its release,
  nothing piled up;
- a damaged settings record is refused: nothing of it sent, the file left as it was;
- an earlier panel's records are offered at the first start, copied and started from.

Prints the figures: the start's times, press to first byte, the hold's rate at the far end.
Runs under scripts/build-windows.sh, whose Wine prefix (made once, kept in the build folder) has
its COM1 behind a link that the test points at its own pseudo-terminal."""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wire  # noqa: E402

LINE_RATE = 960  # bytes a second at 9600 8N1
MAIN_CLIENT_WIDTH, MAIN_CLIENT_HEIGHT = 6840, 4365  # twips

# The operations, as ui_reference_run names them; the hold comes between the last two.
OPERATIONS = ["start", "click:SYN", "click:H", "click:WFM_VECT", "click:RECALL_HORZ",
              "click:STORE_VERT", "click:RECALL_VERT", "tap:GRAT_UP_COM", "menu:SAV1",
              "menu:RCL1", "menu:CALIBRATE", "cal-tap:LEFT_AUD_UP", "cal-close", "close"]
HOLD_ARROW = "CUR_RIGHT_COM"  # moves no level: what follows the hold stays comparable
HOLD_CODE = 130
TITLES = {}  # the windows' titles by window, from the face the programs share
ACCESSIBLE = []  # (part, what assistive technology is told it is), in the focus order
KEY_ARROW, KEY_CODE = "CUR_LEFT_COM", 132
RELEASE_DELIVERY = 0.05  # s, the most a release is taken to need to reach the panel


class Display:
    """The display the Wine tests run on (scripts/windows-env.sh starts one), with openbox on it
    for the window manager's part: activating a window, closing it as its title bar's button
    does."""

    def __init__(self):
        if not os.environ.get("DISPLAY"):
            raise SystemExit("no DISPLAY: run under scripts/build-windows.sh")
        self.env = dict(os.environ)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)

    def run(self, *args, timeout=30):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def xdotool(self, *args, timeout=30):
        done = self.run("xdotool", *args, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError("xdotool %s: %s" % (" ".join(args), done.stderr))
        return done.stdout

    def window(self, name, bound=wire.BOUND):
        """The X window of the top-level window called `name`, waited for with a bound."""
        found = []

        def look():
            out = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % name).stdout
            found[:] = out.split()
            return bool(found)
        wire.wait_for("the window " + name, look, bound)
        return found[-1]

    def gone(self, name):
        out = self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % name).stdout
        return not out.split()

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=") for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def close(self):
        self.wm.terminate()
        try:
            self.wm.wait(10)
        except subprocess.TimeoutExpired:
            self.wm.kill()


class Prefix:
    """The build's Wine prefix (scripts/windows-env.sh), whose COM1 is the link ports/com1."""

    def __init__(self):
        self.path = os.environ.get("WINEPREFIX")
        self.wine = os.environ.get("WINE")
        if not self.path or not self.wine:
            raise SystemExit("no WINEPREFIX or WINE: run under scripts/build-windows.sh")
        self.env = dict(os.environ)
        self.com1 = os.path.join(self.path, "ports", "com1")

    def point_com1(self, path):
        tmp = self.com1 + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(path, tmp)
        os.replace(tmp, self.com1)

    def set_user_folder_aside(self):
        """A first start: no ports file from an earlier run. The user's own data folder (where
        the ports file is kept) is set aside for the test, and put back by put_user_folder_back,
        so that the test leaves nothing there."""
        self.aside = []
        for local in glob.glob(os.path.join(self.path, "drive_c", "users", "*", "AppData",
                                            "Local")):
            folder = os.path.join(local, "Telvis")
            aside = None
            if os.path.lexists(folder):
                aside = tempfile.mkdtemp(prefix="telvis-wine-user-")
                shutil.move(folder, os.path.join(aside, "Telvis"))
            self.aside.append((folder, aside))

    def put_user_folder_back(self):
        for folder, aside in getattr(self, "aside", []):
            shutil.rmtree(folder, ignore_errors=True)
            if aside:
                shutil.move(os.path.join(aside, "Telvis"), folder)
                os.rmdir(aside)
        self.aside = []

    def windows_path(self, unix):
        return "Z:" + os.path.abspath(unix).replace("/", "\\")


def reference(program, out, operations=tuple(OPERATIONS)):
    """The Linux program's bytes for each operation, and its files in `out`."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([program, out] + list(operations), env=env, capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("the reference run failed: " + done.stderr)
    expected = {}
    for line in done.stdout.splitlines():
        op, _, values = line.rpartition(":")
        expected[op] = [int(v) for v in values.split()]
    return expected


def layout(program):
    done = subprocess.run([program, "--layout"], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    parts, menus, focus = {}, {}, []
    for line in done.stdout.splitlines():
        words = line.split()
        if words[0] == "access":
            ACCESSIBLE.append((words[1], line.split(None, 2)[2]))
        elif words[0] == "title":
            TITLES[words[1]] = line.split(None, 2)[2]
        elif words[0] == "part":
            parts[words[1]] = (int(words[2]), int(words[3]))
        elif words[0] == "menu":
            menus[words[1]] = (int(words[2]), int(words[3]))
        elif words[0] == "focus":
            focus = words[1:]
    return parts, menus, focus


class Panel:
    """telvis.exe on the display, driven as an operator drives it."""

    def __init__(self, display, prefix, exe, data, line, parts, menus, focus, options=()):
        self.d, self.prefix, self.line = display, prefix, line
        self.parts, self.menus, self.focus = parts, menus, focus
        self.started = time.monotonic()
        self.process = subprocess.Popen([prefix.wine, exe, "--data-dir",
                                         prefix.windows_path(data)] + list(options),
                                        env=prefix.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.main = None

    def find_main(self):
        self.main = self.d.window(TITLES["main"])
        _, _, width, height = self.d.geometry(self.main)
        # The X window holds the menu bar above the client area, whose size is known in twips.
        self.scale = MAIN_CLIENT_WIDTH / width  # twips a pixel
        self.menu_bar = height - round(MAIN_CLIENT_HEIGHT / self.scale)

    def at(self, name):
        x, y = self.parts[name]
        return str(round(x / self.scale)), str(self.menu_bar + round(y / self.scale))

    def answer(self, title, key="Return"):
        """Answers the dialog or box called `title` with `key`, once it has come; a new window
        may miss a key that comes before it has the focus, so the key goes again while the
        window stays."""
        for _ in range(5):
            self.keys(self.d.window(title), key)
            try:
                wire.wait_for("the window %s to go" % title, lambda: self.d.gone(title), 3)
                return
            except AssertionError:
                pass
        raise AssertionError("the window %s stayed" % title)

    def keys(self, window, *keys):
        self.d.xdotool("windowactivate", "--sync", window)
        self.d.xdotool("key", "--delay", "80", *keys)

    def do(self, op):
        verb, _, name = op.partition(":")
        if verb == "click":
            self.d.xdotool("mousemove", "--window", self.main, *self.at(name), "click", "1")
        elif verb == "tap":
            # The focus to a status box by a click, which sends nothing, then along the focus
            # order to the arrow, whose key tap makes one step.
            start = "Text1"
            self.d.xdotool("mousemove", "--window", self.main, *self.at(start), "click", "1")
            tabs = self.focus.index(name) - self.focus.index(start)
            self.keys(self.main, *(["Tab"] * tabs), "space")
        elif verb == "menu":
            bar, item = self.menus[name]
            keys = ["F10"] + ["Right"] * bar
            keys += ["Return"] if item < 0 else ["Down"] + ["Down"] * item + ["Return"]
            self.keys(self.main, *keys)
        elif verb == "cal-tap":  # the calibration window opens with LEFT_AUD_UP focused
            assert name == "LEFT_AUD_UP"
            self.keys(self.d.window(TITLES["calibration"]), "space")
        elif verb == "cal-close":
            self.d.run("wmctrl", "-c", TITLES["calibration"])
        elif verb == "close":
            self.d.run("wmctrl", "-c", TITLES["main"])
        else:
            raise AssertionError("no such operation " + op)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def expect_bytes(line, first, expected, what):
    wire.wait_for("%s's %d bytes" % (what, len(expected)),
                  lambda: line.count() >= first + len(expected))
    got = line.since(first)
    assert got == expected, "%s: %s, the Linux program %s" % (what, got, expected)


def settle(line, ms=300):
    wire.wait_for("a quiet line", lambda: line.quiet(ms))


def hold(panel, line):
    """Holds an arrow down until a second of bytes has come at the far end, then lets go."""
    d = panel.d
    x, y = panel.at(HOLD_ARROW)
    d.xdotool("mousemove", "--window", panel.main, x, y)
    first = line.count()
    pressed = time.monotonic()
    d.xdotool("mousedown", "1")
    wire.wait_for("the hold's first byte", lambda: line.count() > first)
    with line.lock:
        start_time = line.times[first]
    wire.wait_for("a second of the hold", lambda: line.count() >= first + LINE_RATE)
    with line.lock:
        last = len(line.bytes) - 1
        streamed = last - first
        span = line.times[last] - line.times[first]
    d.xdotool("mouseup", "1")
    released = time.monotonic()
    settle(line, 500)
    with line.lock:
        after = sum(1 for t in line.times[first:] if t > released)
        held = list(line.bytes[first:])
    rate = streamed / span
    print("figure: press to first byte at the far end %.1f ms" % ((start_time - pressed) * 1000))
    print("figure: hold rate at the far end %.0f bytes/s (%.3f of the line), %d bytes after the "
          "release" % (rate, rate / LINE_RATE, after))
    assert set(held) == {HOLD_CODE}, "a held cursor arrow sends only its code"
    # The rate is a figure (the goal: 0.95 of the line, on a quiet machine; a busy one takes
    # half of that); what is checked is only that the hold is paced by the line at all, not by
    # the system's tick of 64 bytes a second.
    assert rate >= 0.2 * LINE_RATE, "the hold crawls at %.0f bytes/s, the line takes %d" % (
        rate, LINE_RATE)
    # Counted from outside, the bytes after the release include those the panel sent before the
    # release reached it through the X server and Wine (about one a millisecond): a figure,
    # with a bound that only a panel running ahead of the line (its bytes piled up in the
    # port's queue) passes.
    assert after <= 2 + LINE_RATE * RELEASE_DELIVERY, "%d bytes after the release" % after


def key_hold(panel, line):
    """Space held on an arrow: one step at once, then the hold, which ends at the key's release."""
    d = panel.d
    start = "Text1"  # a click into a status box moves the focus and sends nothing
    d.xdotool("mousemove", "--window", panel.main, *panel.at(start), "click", "1")
    tabs = panel.focus.index(KEY_ARROW) - panel.focus.index(start)
    panel.keys(panel.main, *(["Tab"] * tabs))
    first = line.count()
    d.xdotool("keydown", "space")
    try:
        wire.wait_for("a held key's stream", lambda: line.count() >= first + 100)
    finally:
        d.xdotool("keyup", "space")
    released = time.monotonic()
    settle(line, 500)
    with line.lock:
        after = sum(1 for t in line.times[first:] if t > released)
        held = set(line.bytes[first:])
    print("figure: a held key: %d bytes after its release" % after)
    assert held == {KEY_CODE}, "a held cursor key sends only its code: %s" % held
    assert after <= 2 + LINE_RATE * RELEASE_DELIVERY, "%d bytes after the key's release" % after


def assistive_names(prefix, probe):
    """What assistive technology reads of the main window: its buttons and arrows by the
    face's names, in the focus order. (Wine's accessibility layer keeps no annotations, so the
    status boxes, named that way, are read by their text alone here.)"""
    done = subprocess.run([prefix.wine, probe, TITLES["main"]], env=prefix.env,
                          capture_output=True, timeout=wire.BOUND)
    assert done.returncode == 0, done.stderr
    read = [line.split("\t")[1] for line in done.stdout.decode().splitlines()
            if line.split("\t")[0] in ("Button", "TelvisArrow")]
    told = [name for part, name in ACCESSIBLE if not part.startswith("Text")]
    assert read == told, "assistive technology reads %s, the face says %s" % (read, told)


def damaged_record(display, prefix, exe, work, layout_of):
    """A settings record that cannot be read: said in a box, nothing of it sent, and the file
    left as it was when the panel closes; the closing bytes still go to the port chosen."""
    line = wire.FarEnd(rate=LINE_RATE)
    prefix.point_com1(line.path)
    data = os.path.join(work, "damaged")
    os.makedirs(data)
    damaged = b"\x01\x02\x03"
    with open(os.path.join(data, "TELVIS.SET"), "wb") as f:
        f.write(damaged)
    panel = Panel(display, prefix, exe, data, line, *layout_of, options=["--port", "1=COM1"])
    try:
        panel.answer("FILE ERROR")
        panel.find_main()
        settle(line)
        assert line.count() == 0, "sent from a damaged record: %s" % line.seen()
        panel.do("close")
        panel.answer("FILE ERROR")
        expect_bytes(line, 0, [78, 78], "the closing bytes")
        panel.process.wait(wire.BOUND)
        with open(os.path.join(data, "TELVIS.SET"), "rb") as f:
            assert f.read() == damaged, "the damaged record was written over"
        print("wine_test: a damaged record refused, nothing of it sent, the file kept")
    finally:
        panel.kill()


def earlier_records(display, prefix, exe, work, layout_of, expected):
    """The records of an earlier panel in C:\\PROGRAM FILES\\TELVIS\\ and a data folder with
    none: the first start offers to copy them, copies them byte for byte, starts from them, and
    leaves the earlier folder as it was."""
    linux = os.path.join(work, "linux")
    earlier = os.path.join(prefix.path, "drive_c", "Program Files", "TELVIS")
    os.makedirs(earlier)
    line = wire.FarEnd(rate=LINE_RATE)
    prefix.point_com1(line.path)
    data = os.path.join(work, "earlier")
    panel = None
    try:
        names = ["TELVIS.SET", "TELVIS.ME1"]
        for name in names:
            shutil.copy(os.path.join(linux, name), earlier)
        panel = Panel(display, prefix, exe, data, line, *layout_of, options=["--port", "1=COM1"])
        panel.answer("RECORDS OF AN EARLIER PANEL")  # Yes, the default
        panel.answer("RECORDS COPIED")
        # The settings record kept at the end of the Linux run is the memory recalled then.
        expect_bytes(line, 0, expected["menu:RCL1"], "the start from the copied records")
        for name in names:
            with open(os.path.join(linux, name), "rb") as f, \
                    open(os.path.join(data, name), "rb") as g:
                assert f.read() == g.read(), name + " was not copied as it was"
        panel.find_main()
        panel.do("close")
        expect_bytes(line, len(expected["menu:RCL1"]), [78, 78], "the closing bytes")
        panel.process.wait(wire.BOUND)
        assert sorted(os.listdir(earlier)) == sorted(names), "the earlier folder was written to"
        print("wine_test: an earlier panel's records offered, copied and started from")
    finally:
        if panel:
            panel.kill()
        shutil.rmtree(earlier, ignore_errors=True)


def late_choice(display, prefix, exe, work, layout_of, expected):
    """The start-up's question cancelled: nothing sent, and the start-up is owed. A click then
    says NO DEVICE CHOSEN, whose box offers SERIAL DEVICES...; the device chosen there sends the
    owed start-up (the gains, then the whole state), as the Linux program does at its first
    start. A change is then kept in the settings record within seconds, the panel still
    running."""
    line = wire.FarEnd(rate=LINE_RATE)
    prefix.point_com1(line.path)
    data = os.path.join(work, "late")
    os.makedirs(data)
    prefix.set_user_folder_aside()  # no ports file: the question comes
    panel = Panel(display, prefix, exe, data, line, *layout_of)
    try:
        panel.answer("SERIAL DEVICES", "Escape")
        panel.find_main()
        settle(line)
        assert line.count() == 0, "sent after a cancelled question: %s" % line.seen()
        panel.do("click:SYN")
        box = display.window("NO DEVICE CHOSEN")
        assert line.count() == 0, "sent with no device: %s" % line.seen()
        panel.keys(box, "Tab", "space")  # its second button
        panel.answer("SERIAL DEVICES")
        expect_bytes(line, 0, expected["start"], "the owed start-up")
        settle(line)
        assert line.count() == len(expected["start"]), "more than the start-up: %s" % (
            line.since(len(expected["start"])))
        print("wine_test: a late choice in SERIAL DEVICES... sent the owed start-up")

        record = os.path.join(data, "TELVIS.SET")
        with open(record, "rb") as f:
            before = f.read()
        first = line.count()
        panel.do("click:SYN")
        wire.wait_for("SYNC's byte", lambda: line.count() > first)
        clicked = time.monotonic()

        def kept():
            with open(record, "rb") as f:
                return f.read() != before
        wire.wait_for("the click kept in the settings record", kept)
        print("figure: a click to its settings record %.2f s (the Windows program)"
              % (time.monotonic() - clicked))
        panel.do("close")
        panel.process.wait(wire.BOUND)
    finally:
        panel.kill()
        prefix.put_user_folder_back()


def long_device_name(display, prefix, exe, work, layout_of):
    """A port whose device name is far longer than a line: the failure box that names it (twice)
    stays within the screen."""
    device = "\\\\.\\" + "A" * 1000
    data = os.path.join(work, "long-name")
    os.makedirs(data)
    panel = Panel(display, prefix, exe, data, None, *layout_of, options=["--port", "1=" + device])
    try:
        title = "THE PROGRAM CAN'T OPEN THE SERIAL PORT"
        box = display.window(title)
        screen = [int(n) for n in display.xdotool("getdisplaygeometry").split()]
        x, y, width, height = display.geometry(box)
        assert x >= 0 and y >= 0 and x + width <= screen[0] and y + height <= screen[1], (
            "the box %dx%d at %d,%d, the screen %dx%d" % (width, height, x, y, *screen))
        panel.answer(title)
        print("wine_test: a device name of %d characters in a box of %dx%d pixels" % (
            len(device), width, height))
    finally:
        panel.kill()


def linked_lock(display, prefix, exe, work, layout_of):
    """A link in the lock file's place (Wine shows a link to a folder as Windows shows a
    junction) is never followed: the panel says so and runs, and leaves the link and the folder
    it points at as they were."""
    data = os.path.join(work, "linked-lock")
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(data)
    os.makedirs(elsewhere)
    with open(os.path.join(elsewhere, "kept"), "wb") as f:
        f.write(b"kept")
    lock = os.path.join(data, "TELVIS.LCK")
    os.symlink(elsewhere, lock)
    line = wire.FarEnd(rate=LINE_RATE)
    prefix.point_com1(line.path)
    panel = Panel(display, prefix, exe, data, line, *layout_of, options=["--port", "1=COM1"])
    try:
        panel.find_main()
        settle(line)
        panel.do("close")
        panel.process.wait(wire.BOUND)
        said = panel.process.stderr.read().decode("utf-8", "replace")
        assert "symbolic link or junction" in said, said
        assert os.readlink(lock) == elsewhere and os.listdir(elsewhere) == ["kept"]
        print("wine_test: a link in the lock file's place refused, left as it was")
    finally:
        panel.kill()


def end_session(prefix):
    """The end of the Windows session: WM_QUERYENDSESSION, then WM_ENDSESSION, to every window
    of every program in the prefix."""
    done = subprocess.run([prefix.wine, "wineboot", "--end-session"], env=prefix.env,
                          capture_output=True, timeout=wire.BOUND)
    assert done.returncode == 0, "wineboot --end-session: %s" % done.stderr


def same_files(ours, linux):
    for name in sorted(os.listdir(linux)):
        with open(os.path.join(linux, name), "rb") as f, open(os.path.join(ours, name), "rb") as g:
            assert f.read() == g.read(), name + " differs from the Linux program's"
    records = {n for n in os.listdir(ours) if n.upper().startswith("TELVIS.")} - {"TELVIS.LCK"}
    assert records == set(os.listdir(linux)), "files: %s, the Linux program's %s" % (
        sorted(records), sorted(os.listdir(linux)))


def session_ends(display, prefix, exe, work, layout_of, reference_program):
    """The Windows session ends while the panel runs: it closes as the Linux program does on
    SIGTERM. With CAL AUDIO open: its gains and closing byte, then the settings record and the
    closing bytes, the same bytes and files. During a held arrow: the hold ends, then the
    record and the closing bytes."""
    operations = ["start", "click:H", "menu:CALIBRATE", "cal-tap:LEFT_AUD_UP", "close-all"]
    linux = os.path.join(work, "linux-session")
    expected = reference(reference_program, linux, operations)
    line = wire.FarEnd(rate=LINE_RATE)
    prefix.point_com1(line.path)
    data = os.path.join(work, "session")
    os.makedirs(data)
    options = ["--port", "1=COM1"]
    panel = Panel(display, prefix, exe, data, line, *layout_of, options=options)
    try:
        expect_bytes(line, 0, expected["start"], "start")
        panel.find_main()
        for op in operations[1:-1]:
            first = line.count()
            panel.do(op)
            if op == "menu:CALIBRATE":
                display.window(TITLES["calibration"])
            expect_bytes(line, first, expected[op], op)
            settle(line)
        first = line.count()
        end_session(prefix)
        expect_bytes(line, first, expected["close-all"], "the end of the session")
        panel.process.wait(wire.BOUND)
        assert panel.process.returncode == 0, panel.process.stderr.read()
        settle(line)
        assert line.count() == first + len(expected["close-all"]), "more bytes: %s" % (
            line.since(first))
        same_files(data, linux)
        assert not os.path.exists(os.path.join(data, "TELVIS.LCK")), "the lock file stayed"
        print("wine_test: the end of the session with CAL AUDIO open closes as SIGTERM does")

        # A held arrow when the session ends.
        panel = Panel(display, prefix, exe, data, line, *layout_of, options=options)
        panel.find_main()
        settle(line)
        os.unlink(os.path.join(data, "TELVIS.SET"))
        first = line.count()
        panel.d.xdotool("mousemove", "--window", panel.main, *panel.at(HOLD_ARROW))
        panel.d.xdotool("mousedown", "1")
        try:
            wire.wait_for("the hold's bytes", lambda: line.count() >= first + 50)
            end_session(prefix)
            panel.process.wait(wire.BOUND)
        finally:
            panel.d.xdotool("mouseup", "1")
        settle(line)
        got = line.since(first)
        assert got[-2:] == [78, 78] and set(got[:-2]) == {HOLD_CODE}, (
            "a hold and the end of the session: %s" % got)
        assert os.path.getsize(os.path.join(data, "TELVIS.SET")) == 44, "no settings record"
        assert not os.path.exists(os.path.join(data, "TELVIS.LCK")), "the lock file stayed"
        print("wine_test: the end of the session during a hold ends it, then closes")
    finally:
        panel.kill()


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--exe", required=True)
    args.add_argument("--reference", required=True, help="the Linux build's ui_reference_run")
    args.add_argument("--probe", required=True, help="accessible_probe.exe")
    args.add_argument("--shot", help="a PNG of the main window, for the documentation")
    a = args.parse_args()

    work = tempfile.mkdtemp(prefix="telvis-wine-")
    display = Display()
    prefix = Prefix()
    panel = None
    try:
        expected = reference(a.reference, os.path.join(work, "linux"))
        parts, menus, focus = layout(a.reference)
        prefix.set_user_folder_aside()
        line = wire.FarEnd(rate=LINE_RATE)
        prefix.point_com1(line.path)
        data = os.path.join(work, "windows")
        os.makedirs(data)

        panel = Panel(display, prefix, os.path.abspath(a.exe), data, line, parts, menus, focus)
        # Nothing goes to a device nobody chose: the question comes first.
        display.window("SERIAL DEVICES")
        asked = time.monotonic()
        assert line.count() == 0, "bytes before the port was chosen: %s" % line.seen()
        panel.answer("SERIAL DEVICES")
        chosen = time.monotonic()
        expect_bytes(line, 0, expected["start"], "start")
        panel.find_main()
        shown = time.monotonic()
        print("figure: start to the question %.2f s; the port chosen to the main window %.2f s"
              % (asked - panel.started, shown - chosen))
        assistive_names(prefix, os.path.abspath(a.probe))
        if a.shot:
            settle(line)
            display.run("import", "-frame", "-window", panel.main, a.shot)

        for op in OPERATIONS[1:-1]:
            first = line.count()
            panel.do(op)
            if op == "menu:SAV1":
                wire.wait_for("the memory's file",
                              lambda: os.path.getsize(os.path.join(data, "TELVIS.ME1")) == 44
                              if os.path.exists(os.path.join(data, "TELVIS.ME1")) else False)
            if op == "click:STORE_VERT":
                wire.wait_for("the vertical position's file",
                              lambda: os.path.exists(os.path.join(data, "TELVIS.CAL")))
            if op == "menu:CALIBRATE":
                display.window(TITLES["calibration"])
            if op == "cal-close":
                wire.wait_for("the calibration window to close",
                              lambda: display.gone(TITLES["calibration"]))
            expect_bytes(line, first, expected[op], op)
            settle(line)
            assert line.count() == first + len(expected[op]), "%s: more bytes %s" % (
                op, line.since(first))

        # A second panel on the same data folder ends and sends nothing.
        first = line.count()
        second = subprocess.run([prefix.wine, os.path.abspath(a.exe), "--data-dir",
                                 prefix.windows_path(data)], env=prefix.env,
                                capture_output=True, timeout=wire.BOUND)
        assert second.returncode == 0, second.stderr
        assert panel.process.poll() is None, "the first panel ended"
        settle(line)
        assert line.count() == first, "a second start sent %s" % line.since(first)

        hold(panel, line)
        key_hold(panel, line)

        first = line.count()
        panel.do("close")
        expect_bytes(line, first, expected["close"], "close")
        panel.process.wait(wire.BOUND)
        assert panel.process.returncode == 0, panel.process.stderr.read()

        same_files(data, os.path.join(work, "linux"))
        assert not os.path.exists(os.path.join(data, "TELVIS.LCK")), "the lock file stayed"
        print("wine_test: the Windows program's bytes and files are the Linux program's")
        damaged_record(display, prefix, os.path.abspath(a.exe), work, (parts, menus, focus))
        earlier_records(display, prefix, os.path.abspath(a.exe), work, (parts, menus, focus),
                        expected)
        session_ends(display, prefix, os.path.abspath(a.exe), work, (parts, menus, focus),
                     a.reference)
        late_choice(display, prefix, os.path.abspath(a.exe), work, (parts, menus, focus),
                    expected)
        long_device_name(display, prefix, os.path.abspath(a.exe), work, (parts, menus, focus))
        linked_lock(display, prefix, os.path.abspath(a.exe), work, (parts, menus, focus))
    except BaseException:
        # What the screen showed when it failed, for the one who reads the failure.
        shot = os.path.join(tempfile.gettempdir(), "wine_test-failure.png")
        display.run("import", "-window", "root", shot)
        print("wine_test: the screen at the failure: " + shot)
        raise
    finally:
        if panel:
            panel.kill()
        prefix.put_user_folder_back()
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
