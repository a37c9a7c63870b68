// The longest freeze of the event loop when the data folder holds hostile files: help texts
// that are huge, one endless line, a link to /dev/zero or a named pipe; record files that are
// named pipes; and an ordinary save. A 1 ms timer runs beside each case, and the longest gap
// between its firings while the case runs (its operation, then the window's layout and paint)
// is the freeze. Prints figures; asserts nothing. Goal: at most 0.5 s for any file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench_panel.h"
#include "link/port_config.h"
#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "link/posix/trace_file.h"
#include "support/pty.h"
#include "ui/program.h"
#include "ui/side_windows.h"

namespace {

namespace fs = std::filesystem;

// The longest gap between the firings of a 1 ms timer, over the operation run from the event
// loop and `settle_ms` of event loop after it.
double LongestFreezeMs(const std::function<void()>& operation, int settle_ms = 200) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    beat.start();
    QTimer::singleShot(5, operation);
    QElapsedTimer until;
    until.start();
    while (until.elapsed() < 5 + settle_ms) QCoreApplication::processEvents(QEventLoop::AllEvents);
    const qint64 now = clock.nsecsElapsed();
    return std::max(longest, now - last) / 1e6;
}

void WriteHelp(const fs::path& path, size_t bytes, size_t line) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(line, 'h');
    if (line < bytes) block.back() = '\n';
    for (size_t done = 0; done < bytes; done += block.size()) out << block;
}

long PeakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long long AllocatedKb(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return static_cast<long long>(info.st_blocks) * 512 / 1024;
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    QApplication app(argc, argv);

    telvis::bench::BenchPanel bench;
    auto& [pty, map, session, port, raw, dir, folder, files] = bench;
    bench.SeedStarter();
    int reports = 0;
    auto count = [&](const QString&, const QString&, const QString&) { ++reports; };

    const size_t mb = 1 << 20;
    const size_t big = quick ? 4 * mb : 50 * mb;
    struct HelpCase {
        const char* name;
        std::function<void(const fs::path&)> make;
    } help_cases[] = {
        {"help: 1 MB in one line", [&](const fs::path& p) { WriteHelp(p, mb, mb); }},
        {"help: 50 MB in one line", [&](const fs::path& p) { WriteHelp(p, big, big); }},
        {"help: 50 MB of 80-byte lines", [&](const fs::path& p) { WriteHelp(p, big, 80); }},
        {"help: 1 MB of 80-byte lines", [&](const fs::path& p) { WriteHelp(p, mb, 80); }},
        {"help: link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"help: named pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
    };
    std::printf("longest freeze of the event loop (goal: at most 500 ms for any file)%s\n",
                quick ? ", quick run with 4 MB for 50 MB" : "");
    const fs::path help = folder / telvis::kHelpFile;
    for (const HelpCase& c : help_cases) {
        fs::remove(help);
        c.make(help);
        telvis::ui::Program program(port, raw, folder, {}, count, [] {});
        program.Start();
        pty.ReadUntilQuiet(std::chrono::milliseconds(1));
        reports = 0;
        const double ms = LongestFreezeMs([&] { program.form().OpenHelp(); });
        std::printf("  %-34s %8.1f ms%s\n", c.name, ms, reports ? "  (FILE ERROR shown)" : "");
        program.form().HelpWindow()->close();
    }
    fs::remove(help);

    // Record files that are named pipes, and one ordinary save (written beside and renamed).
    const fs::path set = folder / telvis::kSettingsFile;
    const fs::path me1 = folder / "TELVIS.ME1";
    {
        fs::rename(set, folder / "kept.SET");
        ::mkfifo(set.c_str(), 0600);
        reports = 0;
        const double ms = LongestFreezeMs([&] {
            telvis::ui::Program program(port, raw, folder, {}, count, [] {});
            program.Start();
        });
        std::printf("  %-34s %8.1f ms%s\n", "start-up, TELVIS.SET a named pipe", ms,
                    reports ? "  (FILE ERROR shown)" : "");
        fs::remove(set);
        fs::rename(folder / "kept.SET", set);
    }
    telvis::ui::Program program(port, raw, folder, {}, count, [] {});
    program.Start();
    pty.ReadUntilQuiet(std::chrono::milliseconds(1));
    {
        ::mkfifo(me1.c_str(), 0600);
        reports = 0;
        const double ms = LongestFreezeMs([&] { program.panel().RecallMemory(1); });
        std::printf("  %-34s %8.1f ms%s\n", "recall, TELVIS.ME1 a named pipe", ms,
                    reports ? "  (FILE ERROR shown)" : "");
        fs::remove(me1);
    }
    {
        const double ms = LongestFreezeMs([&] { program.panel().SaveMemory(1); });
        std::printf("  %-34s %8.1f ms\n", "save of a memory (new file, fsync)", ms);
    }
    {
        // A sparse old file of 1 GiB: the save must cost what a small one does, on the disk too.
        fs::remove(me1);
        std::ofstream(me1, std::ios::binary).put('\0');
        fs::resize_file(me1, uintmax_t(1) << 30);
        const long rss_before = PeakRssKb();
        const double ms = LongestFreezeMs([&] { program.panel().SaveMemory(1); });
        std::printf("  %-34s %8.1f ms, %lld KB on the disk after, peak memory +%ld KB\n",
                    "save onto a sparse 1 GiB memory", ms, AllocatedKb(me1),
                    PeakRssKb() - rss_before);
        fs::remove(me1);
    }

    // The ports file read at start-up, whatever it is; and the trace into a pipe nobody reads.
    std::printf("ports file read at start-up (before the window; goal: at most 500 ms)\n");
    const fs::path ports = folder / "ports.conf";
    const struct {
        const char* name;
        std::function<void()> make;
    } port_cases[] = {
        {"a named pipe", [&] { ::mkfifo(ports.c_str(), 0600); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", ports); }},
        {"2 million damaged lines",
         [&] {
             std::ofstream out(ports);
             for (int i = 0; i < 2000000; ++i) out << "x\n";
         }},
        {"64 KB of damaged lines",
         [&] {
             std::ofstream out(ports);
             for (int i = 0; i < 32000; ++i) out << "x\n";
         }},
    };
    for (const auto& c : port_cases) {
        fs::remove(ports);
        c.make();
        const long rss_before = PeakRssKb();
        QElapsedTimer clock;
        clock.start();
        const telvis::PortConfig config = telvis::ReadPortConfig(ports);
        std::printf("  %-34s %8.1f ms, %zu lines reported, peak memory +%ld KB\n", c.name,
                    clock.nsecsElapsed() / 1e6, config.problems.size(), PeakRssKb() - rss_before);
    }
    {
        const fs::path fifo = folder / "trace";
        ::mkfifo(fifo.c_str(), 0600);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        long said = 0;
        telvis::TraceFile trace(fifo.string(), [&](const std::string&) { ++said; });
        const std::string line = "2026-12-13T21:40:01.123Z raw COM1 101 graticule 128\n";
        QElapsedTimer clock;
        clock.start();
        const int lines = 100000;
        for (int i = 0; i < lines; ++i) trace.Write(line);
        std::printf(
            "trace into a pipe nobody reads: %d lines in %.1f ms (%.2f us a line), "
            "%zu bytes left out, %ld reports\n",
            lines, clock.nsecsElapsed() / 1e6, clock.nsecsElapsed() / 1e3 / lines, trace.left_out(),
            said);
        ::close(reader);
    }
    return 0;
}
