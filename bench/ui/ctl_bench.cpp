// How long a script waits for the instrument: from `telvis-ctl press SYN` being started to the
// first byte of that click taken by the far end of the line, the program's own start included.
// The panel runs here, against a far end that takes bytes at the line's 960 a second. Prints the
// median and the worst of 100 runs; asserts nothing. Goal: at most 20 ms.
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
    // measured the same way with telvis-ctl --version (which asks the panel nothing).
    std::vector<char*> version = {ctl.data(), const_cast<char*>("--version"), nullptr};
    std::vector<double> floor_ms;
    posix_spawn_file_actions_t quiet_out;
    posix_spawn_file_actions_init(&quiet_out);
    posix_spawn_file_actions_addopen(&quiet_out, 1, "/dev/null", O_WRONLY, 0);
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, ctl.c_str(), &quiet_out, nullptr, version.data(), environ) != 0)
            return 1;
        ::waitpid(pid, nullptr, 0);
        floor_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    posix_spawn_file_actions_destroy(&quiet_out);
    std::sort(floor_ms.begin(), floor_ms.end());
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf(
        "the floor, telvis-ctl --version started and ended: median %.2f ms, worst %.2f ms "
        "(load average %.1f on %ld cores)\n",
        floor_ms[floor_ms.size() / 2], floor_ms.back(), load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    program.form().close();
    return 0;
}
