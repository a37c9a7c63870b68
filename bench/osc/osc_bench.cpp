// How soon a button panel's OSC message acts: from the datagram's send on loopback to the first
// byte of that click on the line (the moment the far end took it from the pseudo-terminal and
// the byte started on the wire), and its arrival one character time (1.04 ms) later. The panel runs
// here, on the real serial layer, against a far end that takes bytes at the line's 960 a second.
// Prints the median and the worst of 200 runs; asserts nothing. Goal: a median of at most 1 ms to
// the line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_panel.h"
#include "osc/osc_message.h"
#include "osc/osc_server.h"
#include "support/paced_far_end.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    QApplication app(argc, argv);

    telvis::bench::BenchPanel bench;
    telvis::PanelState state = bench.SeedStarter();
    state.BEEP_STATE = 0;
    bench.files.WriteRecord(telvis::kSettingsFile, state);
    bench.files.WriteGains(telvis::AudioGains{128, 128});

    telvis::test::PacedFarEnd far_end(bench.pty.master());
    auto quiet = [](const QString&, const QString&, const QString&) {};
    telvis::ui::Program program(bench.port, bench.raw, bench.folder, {}, quiet, [] {});
    telvis::osc::OscServer server(program.queue(), {});
    QString error;
    if (!server.Listen(QHostAddress::LocalHost, 0, {}, &error)) {
        std::fprintf(stderr, "osc_bench: cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    program.Start();
    far_end.WaitQuiet();

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server.Port());
    const std::vector<std::uint8_t> press =
        telvis::osc::EncodeMessage({"/telvis/press", {{.tag = 's', .number = 0, .text = "SYN"}}});

    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;       // to the byte's start on the line
    std::vector<double> arrived;  // to its arrival
    const int runs = quick ? 5 : 200;
    for (int i = 0; i < runs; ++i) {
        const size_t before = far_end.Bytes().size();
        const Clock::time_point start = Clock::now();
        if (::sendto(fd, press.data(), press.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) != static_cast<ssize_t>(press.size())) {
            std::perror("osc_bench: sendto");
            return 1;
        }
        // The panel's event loop runs here, sleeping between events, until the click's first
        // byte has been taken; the far end's thread stamps the byte's arrival.
        // (A beat of our own wakes it: the far end's thread posts no event.)
        std::vector<telvis::test::PacedFarEnd::Byte> bytes;
        const Clock::time_point bound = start + std::chrono::seconds(20);
        QTimer beat;
        beat.start(10);
        while ((bytes = far_end.Bytes()).size() <= before && Clock::now() < bound)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (bytes.size() <= before) {
            std::fprintf(stderr, "osc_bench: run %d never reached the line\n", i);
            return 1;
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(bytes[before].started - start).count());
        arrived.push_back(
            std::chrono::duration<double, std::milli>(bytes[before].arrived - start).count());
        far_end.WaitQuiet(std::chrono::milliseconds(10));  // the terminator too
    }
    ::close(fd);
    std::sort(ms.begin(), ms.end());
    std::sort(arrived.begin(), arrived.end());
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf(
        "OSC /telvis/press SYN to its first byte on the line, %d runs: median %.3f ms, worst "
        "%.3f ms (goal: median at most 1 ms); to its arrival at the far end (960 bytes/s): "
        "median %.3f ms, worst %.3f ms (load average %.1f on %ld cores)\n",
        runs, ms[ms.size() / 2], ms.back(), arrived[arrived.size() / 2], arrived.back(), load[0],
        ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("dropped: %llu malformed, %llu refused, %llu busy\n",
                static_cast<unsigned long long>(server.counts().malformed),
                static_cast<unsigned long long>(server.counts().refused),
                static_cast<unsigned long long>(server.counts().busy));
    program.form().close();
    return 0;
}
