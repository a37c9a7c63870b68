"""A rack box's figures: many headless panels on this machine, each with a pseudo-terminal and a
data folder of its own, all serving web panels on loopback. Prints, asserts nothing:

- the time until every panel has started (listens on its control socket and its web port);
- the resident memory of each (RSS, and PSS: the shared libraries counted once in total);
- the CPU time all of them take while idle, as a share of one core;
- a click's time to its byte on one panel while the others idle (a `press SYN` on its control
  socket, the operation queue's way for every client, to the first byte on its terminal);
- the time SIGTERM takes to end them all.

usage: rack_bench.py TELVIS [--panels N] [--idle SECONDS] [--clicks N]
"""
import argparse
import os
import re
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def memory_kb(pid):
    rss = pss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


class FarEnds:
    """The masters of all the panels' terminals, drained by one thread; the time of each
    terminal's latest bytes is kept."""

    def __init__(self, count):
        self.pairs = [os.openpty() for _ in range(count)]
        self.paths = [os.ttyname(slave) for _, slave in self.pairs]
        self.by_fd = {master: i for i, (master, _) in enumerate(self.pairs)}
        self.counts = [0] * count
        self.last = [0.0] * count
        self.lock = threading.Lock()
        self.stop = False
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        masters = list(self.by_fd)
        while not self.stop:
            ready, _, _ = select.select(masters, [], [], 0.1)
            now = time.monotonic()
            for fd in ready:
                try:
                    n = len(os.read(fd, 4096))
                except OSError:
                    continue
                with self.lock:
                    self.counts[self.by_fd[fd]] += n
                    self.last[self.by_fd[fd]] = now

    def count(self, i):
        with self.lock:
            return self.counts[i], self.last[i]


def record(data):
    try:
        with open(os.path.join(data, "TELVIS.LCK")) as f:
            return f.read()
    except OSError:
        return ""


def wait_for(what, done, bound):
    end = time.monotonic() + bound
    while not done():
        if time.monotonic() > end:
            raise SystemExit(f"rack_bench: waited in vain for {what}")
        time.sleep(0.005)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("telvis")
    parser.add_argument("--panels", type=int, default=50)
    parser.add_argument("--idle", type=float, default=20.0, help="seconds of idle measured")
    parser.add_argument("--clicks", type=int, default=30)
    args = parser.parse_args()
    n = args.panels

    root = tempfile.TemporaryDirectory(prefix="telvis-rack-")
    run_dir = os.path.join(root.name, "run")
    os.mkdir(run_dir, 0o700)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(HOME=root.name, XDG_CONFIG_HOME=os.path.join(root.name, "config"),
               XDG_RUNTIME_DIR=run_dir, TMPDIR=root.name)
    far = FarEnds(n)
    datas = [os.path.join(root.name, f"panel{i:02d}") for i in range(n)]
    for d in datas:
        os.mkdir(d)
    url = re.compile(r"web panel: http://")
    lines = [[] for _ in range(n)]

    def gather(i, stream):
        for line in iter(stream.readline, ""):
            lines[i].append(line)

    start = time.monotonic()
    panels = []
    for i, d in enumerate(datas):
        p = subprocess.Popen([args.telvis, "--headless", "--listen", "127.0.0.1:0",
                              "--data-dir", d, "--port", "1=" + far.paths[i]],
                             env=env, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=gather, args=(i, p.stderr), daemon=True).start()
        panels.append(p)
    try:
        bound = 60 + 2 * n
        wait_for("every panel's start",
                 lambda: all("\nsocket " in record(d) for d in datas) and
                 all(any(url.match(l) for l in ls) for ls in lines), bound)
        started = time.monotonic() - start
        # The start-up's bytes (its whole setup) have left every panel.
        wait_for("the start-up's bytes", lambda: all(far.count(i)[0] > 0 for i in range(n)),
                 bound)
        time.sleep(2)

        memory = [memory_kb(p.pid) for p in panels]
        rss = sorted(m[0] for m in memory)
        pss = [m[1] for m in memory]

        before = [cpu_seconds(p.pid) for p in panels]
        t0 = time.monotonic()
        time.sleep(args.idle)
        idle_cpu = sum(cpu_seconds(p.pid) - b for p, b in zip(panels, before))
        idle_share = 100.0 * idle_cpu / (time.monotonic() - t0)

        # Clicks on the first panel, the others idle.
        sock_path = next(l[7:] for l in record(datas[0]).splitlines() if l.startswith("socket "))
        delays = []
        for _ in range(args.clicks):
            count, _ = far.count(0)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(sock_path)
            sent = time.monotonic()
            s.sendall(b"press SYN\n")
            wait_for("the click's byte", lambda: far.count(0)[0] > count, 10)
            # The first byte's time: the drain thread stamps each read.
            delays.append((far.count(0)[1] - sent) * 1000.0)
            s.settimeout(10)
            s.recv(4096)  # the answer: the operation has ended
            s.close()
            time.sleep(0.05)

        stop = time.monotonic()
        for p in panels:
            p.send_signal(signal.SIGTERM)
        codes = [p.wait(60) for p in panels]
        stopped = time.monotonic() - stop
    finally:
        for p in panels:
            if p.poll() is None:
                p.kill()
                p.wait()
        far.stop = True

    def ms(values):
        values = sorted(values)
        return (f"median {statistics.median(values):.1f} ms, "
                f"90% {values[int(0.9 * (len(values) - 1))]:.1f} ms, max {values[-1]:.1f} ms")

    print(f"rack_bench: {n} headless panels, each on a pseudo-terminal and a data folder "
          f"of its own, web panels on loopback; {os.cpu_count()} cores")
    print(f"  start, all of them:       {started:.2f} s (all launched at once, until each "
          f"listens)")
    print(f"  resident memory each:     median {statistics.median(rss) / 1024:.1f} MB "
          f"(min {rss[0] / 1024:.1f}, max {rss[-1] / 1024:.1f}); all of them "
          f"{sum(pss) / 1024:.0f} MB (PSS: shared pages counted once)")
    print(f"  idle CPU, all of them:    {idle_share:.2f} % of one core "
          f"({idle_share / n:.3f} % each), over {args.idle:.0f} s")
    print(f"  click to its byte:        {ms(delays)} ({len(delays)} SYNC presses on one "
          f"panel, the others idle)")
    print(f"  SIGTERM, all of them:     {stopped:.2f} s; exit statuses "
          f"{sorted(set(codes))}")
    return 0 if all(c == 0 for c in codes) else 1


if __name__ == "__main__":
    sys.exit(main())
