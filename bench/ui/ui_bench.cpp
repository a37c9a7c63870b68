// How long the panel takes from start to its main window shown (the start-up exchange and the
// paced full-state transmission included), and how much CPU it uses idle (its pacing timer
// asleep), during a held arrow and during full-state transmissions, the far end taking bytes at
// the line's 960 a second. Prints figures; asserts nothing. Goals: shown within 0.5 s, idle
// below 1% of a core, a hold at most 10%, a transmission at most 20%.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_panel.h"
#include "support/paced_far_end.h"
#include "ui/program.h"

namespace {

// The panel's own thread: the far end reads the line on a thread of its own.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Waits until the window has been shown and its first paint has been asked for and done.
void WaitShown(QWidget& window) {
    for (int i = 0; i < 1000 && !window.isVisible(); ++i) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char* argv[]) {
    QElapsedTimer since_main;
    since_main.start();
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    QApplication app(argc, argv);
    const double app_ms = since_main.nsecsElapsed() / 1e6;

    telvis::bench::BenchPanel bench;
    auto& [pty, map, session, port, raw, dir, folder, files] = bench;
    bench.SeedStarter();
    auto quiet = [](const QString&, const QString&, const QString&) {};

    // Start to shown, several times over; the first run also pays for loading fonts and styles.
    const int runs = quick ? 2 : 10;
    std::vector<double> shown_ms;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        telvis::ui::Program program(port, raw, folder, {}, quiet, [] {});
        program.Start();
        WaitShown(program.form());
        shown_ms.push_back(timer.nsecsElapsed() / 1e6);
        pty.ReadUntilQuiet(std::chrono::milliseconds(1));
        program.form().hide();
    }
    std::printf("application object: %.1f ms\n", app_ms);
    std::printf("start to main window shown: first %.1f ms", shown_ms.front());
    std::sort(shown_ms.begin(), shown_ms.end());
    std::printf(", median %.1f ms, best %.1f ms over %d runs (goal: under 500 ms)\n",
                shown_ms[shown_ms.size() / 2], shown_ms.front(), runs);

    {
        // A held arrow and full-state transmissions, on a line that takes 960 bytes a second.
        telvis::test::PacedFarEnd far(pty.master());
        telvis::ui::Program program(port, raw, folder, {}, quiet, [] {});
        program.Start();
        WaitShown(program.form());
        telvis::Panel& panel = program.panel();
        const int hold_ms = quick ? 300 : 10000;
        QTimer::singleShot(hold_ms, &app, [&panel] { panel.Release(); });
        double cpu_before = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        panel.Press(telvis::Arrow::CUR_RIGHT_COM);
        double cpu = CpuSeconds() - cpu_before;
        std::printf("held arrow: %.1f%% of one core over %.1f s (goal: at most 10%%)\n",
                    100.0 * cpu / (wall.nsecsElapsed() / 1e9), wall.nsecsElapsed() / 1e9);
        far.WaitQuiet();

        panel.SaveMemory(1);
        const int transmissions = quick ? 2 : 20;
        cpu_before = CpuSeconds();
        wall.restart();
        for (int i = 0; i < transmissions; ++i) panel.RecallMemory(1);
        cpu = CpuSeconds() - cpu_before;
        std::printf(
            "full-state transmission: %.1f%% of one core over %d of them, %.0f ms each "
            "(goal: at most 20%%)\n",
            100.0 * cpu / (wall.nsecsElapsed() / 1e9), transmissions,
            wall.nsecsElapsed() / 1e6 / transmissions);
        far.WaitQuiet();
        program.form().hide();
    }

    // Idle: the main window shown, nobody touching anything.
    telvis::ui::Program program(port, raw, folder, {}, quiet, [] {});
    program.Start();
    WaitShown(program.form());
    pty.ReadUntilQuiet(std::chrono::milliseconds(1));
    const int idle_ms = quick ? 300 : 5000;
    const double cpu_before = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(idle_ms, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = CpuSeconds() - cpu_before;
    const double seconds = wall.nsecsElapsed() / 1e9;
    std::printf("idle CPU: %.2f%% of one core over %.1f s (goal: under 1%%)\n",
                100.0 * cpu / seconds, seconds);
    return 0;
}
