// How long a script waits for the instrument: from `telvis-ctl press SYN` being started to the
// first byte of that click taken by the far end of the line, the program's own start included.
// The panel runs here, against a far end that takes bytes at the line's 960 a second. Prints the
// median and the worst of 100 runs (goal: at most 20 ms), and telvis-ctl's own start against an
// empty C program's, side by side (goal: at most 1.2 times); asserts nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_panel.h"
#include "remote/channel.h"
#include "run/control_server.h"
#include "support/paced_far_end.h"
#include "ui/program.h"

extern char** environ;

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);

    telvis::bench::BenchPanel bench;
    auto& [pty, map, session, port, raw, dir, folder, files] = bench;
    telvis::PanelState state = bench.SeedStarter();
    state.BEEP_STATE = 0;
    files.WriteRecord(telvis::kSettingsFile, state);
    files.WriteGains(telvis::AudioGains{128, 128});

    telvis::test::PacedFarEnd far_end(pty.master());
    auto quiet = [](const QString&, const QString&, const QString&) {};
    telvis::ui::Program program(port, raw, folder, {}, quiet, [] {});
    telvis::ui::ControlServer server(program.queue());
    std::string why;
    QString error;
    if (!server.Listen(telvis::ControlSocketPath(folder, true, &why), &error)) {
        std::fprintf(stderr, "ctl_bench: no socket: %s%s\n", why.c_str(), qPrintable(error));
        return 1;
    }
    program.Start();
    far_end.WaitQuiet();

    std::string ctl = TELVIS_CTL;
    std::string data_dir = folder.string();
    std::vector<char*> args = {ctl.data(),
                               const_cast<char*>("--data-dir"),
                               data_dir.data(),
                               const_cast<char*>("press"),
                               const_cast<char*>("SYN"),
                               nullptr};
    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;
    const int runs = quick ? 5 : 100;
    for (int i = 0; i < runs; ++i) {
        const size_t before = far_end.Bytes().size();
        const Clock::time_point start = Clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, ctl.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
            std::perror("ctl_bench: telvis-ctl");
            return 1;
        }
        // The panel's event loop runs here, sleeping between events (a beat of our own wakes
        // it every 10 ms: the panel's timers sleep while it is idle), until the click's first
        // byte has been taken; the far end's thread stamps the byte's arrival, so the loop's
        // own waking does not count.
        QTimer beat;
        beat.start(10);
        std::vector<telvis::test::PacedFarEnd::Byte> bytes;
        const Clock::time_point bound = start + std::chrono::seconds(20);
        while ((bytes = far_end.Bytes()).size() <= before && Clock::now() < bound)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (bytes.size() <= before || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "ctl_bench: run %d failed\n", i);
            return 1;
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(bytes[before].arrived - start).count());
        far_end.WaitQuiet(std::chrono::milliseconds(10));  // the terminator too
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "telvis-ctl press SYN to its first byte at the far end (960 bytes/s), %d runs: "
        "median %.2f ms, worst %.2f ms (goal: at most 20 ms)\n",
        runs, ms[ms.size() / 2], ms.back());
    // On a busy machine the wait for a core dominates: the start of any program is the floor,
    // measured the same way with telvis-ctl --version (which asks the panel nothing), paired
    // with an empty C program started just before or after it (the order alternates), so that
    // both see the same machine. The ratio is the median of the pairs' own.
    std::string empty = TELVIS_EMPTY_PROGRAM;
    std::vector<char*> version = {ctl.data(), const_cast<char*>("--version"), nullptr};
    std::vector<char*> nothing = {empty.data(), nullptr};
    posix_spawn_file_actions_t quiet_out;
    posix_spawn_file_actions_init(&quiet_out);
    posix_spawn_file_actions_addopen(&quiet_out, 1, "/dev/null", O_WRONLY, 0);
    auto timed = [&](std::vector<char*>& run) -> double {
        const Clock::time_point start = Clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, run[0], &quiet_out, nullptr, run.data(), environ) != 0) return -1;
        ::waitpid(pid, nullptr, 0);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const int pairs = quick ? 5 : 30;
    std::vector<double> floor_ms, empty_ms, ratios;
    timed(nothing);  // both in the page cache before the first pair
    timed(version);
    for (int i = 0; i < pairs; ++i) {
        double ctl_ms = 0, empty_run = 0;
        if (i % 2 == 0) {
            empty_run = timed(nothing);
            ctl_ms = timed(version);
        } else {
            ctl_ms = timed(version);
            empty_run = timed(nothing);
        }
        if (ctl_ms < 0 || empty_run <= 0) return 1;
        floor_ms.push_back(ctl_ms);
        empty_ms.push_back(empty_run);
        ratios.push_back(ctl_ms / empty_run);
    }
    posix_spawn_file_actions_destroy(&quiet_out);
    for (auto* v : {&floor_ms, &empty_ms, &ratios}) std::sort(v->begin(), v->end());
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf(
        "the floor, telvis-ctl --version started and ended: median %.2f ms, worst %.2f ms; "
        "an empty C program beside it: median %.2f ms\n"
        "telvis-ctl --version / an empty C program, median of %d pairs: %.2fx (goal: at most "
        "1.2x) (load average %.1f on %ld cores)\n",
        floor_ms[floor_ms.size() / 2], floor_ms.back(), empty_ms[empty_ms.size() / 2], pairs,
        ratios[ratios.size() / 2], load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    program.form().close();
    return 0;
}
