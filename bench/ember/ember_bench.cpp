// How soon a control system's Ember+ set acts, and how soon a change reaches it: from a set's
// frame written on loopback to the first byte of its exchange on the line (the moment the far
// end took it from the pseudo-terminal), and from a script's change queued to the frame that
// tells a subscribed consumer of it. The headless panel runs here on the real serial layer
// against a far end at the line's 960 bytes a second. Prints the median and the worst of each;
// asserts nothing. Goals: a set at most 1 ms to the line; a change within 50 ms.
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_panel.h"
#include "ember/ember_server.h"
#include "run/operation_queue.h"
#include "run/program_core.h"
#include "run/shown_side.h"
#include "support/paced_far_end.h"

namespace {

using telvis::ember::Bytes;
using telvis::ember::Writer;
namespace tag = telvis::ember::tag;

// A frame setting the parameter at `path` to `value`, or (value < 0) asking for the node's
// children, as a consumer writes it.
Bytes Message(std::vector<uint32_t> path, int value) {
    Writer w;
    telvis::ember::BeginRoot(w);
    telvis::ember::BeginRootElement(w);
    w.Begin(tag::Application(value < 0 ? 10 : 9));
    w.Begin(tag::Context(0));
    w.RelativeOid(path);
    w.End();
    if (value < 0) {
        w.Begin(tag::Context(2));
        w.Begin(tag::Application(4));
        w.Begin(tag::Context(0));
        w.Begin(tag::Application(2));
        w.ContextInteger(0, 32);
        w.End();
        w.End();
        w.End();
        w.End();
    } else {
        w.Begin(tag::Context(1));
        w.Begin(tag::kSet);
        w.ContextInteger(2, value);
        w.End();
        w.End();
    }
    w.End();
    telvis::ember::EndRootElement(w);
    telvis::ember::EndRoot(w);
    return telvis::ember::EmberFrame(w.Take());
}

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    QCoreApplication app(argc, argv);
    using Clock = std::chrono::steady_clock;

    telvis::bench::BenchPanel bench;
    telvis::PanelState state = bench.SeedStarter();
    state.BEEP_STATE = 0;
    bench.files.WriteRecord(telvis::kSettingsFile, state);
    telvis::test::PacedFarEnd far_end(bench.pty.master());
    telvis::ui::ProgramCore program(bench.port, bench.raw, bench.folder, {},
                                    std::make_unique<telvis::ui::ShownSide>(
                                        [](const QString&, const QString&, const QString&) {}));
    telvis::ember::EmberServer server(program.queue(), telvis::ember::PanelTree("", "bench"), {});
    QString error;
    if (!server.Listen(QHostAddress::LocalHost, 0, {}, &error)) {
        std::fprintf(stderr, "ember_bench: cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    program.Start();
    far_end.WaitQuiet();

    QTcpSocket consumer;
    size_t received = 0;  // bytes the provider has sent the consumer
    QObject::connect(&consumer, &QTcpSocket::readyRead,
                     [&] { received += static_cast<size_t>(consumer.readAll().size()); });
    consumer.connectToHost(QHostAddress::LocalHost, server.Port());
    auto send = [&](const Bytes& frame) {
        consumer.write(reinterpret_cast<const char*>(frame.data()),
                       static_cast<qint64>(frame.size()));
        consumer.flush();
    };
    // Runs the event loop until `done`, at most 20 s (a beat of our own wakes it: the far end's
    // thread posts no event).
    QTimer beat;
    beat.start(1);
    auto until = [&](const std::function<bool()>& done) {
        const Clock::time_point bound = Clock::now() + std::chrono::seconds(20);
        while (!done() && Clock::now() < bound)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return done();
    };
    if (!until([&] { return consumer.state() == QAbstractSocket::ConnectedState; })) return 1;
    send(Message({1, 1}, -1));  // DISPLAY: the consumer watches SYN
    if (!until([&] { return received > 0; })) return 1;

    const int runs = quick ? 5 : 200;
    std::vector<double> to_line, to_consumer;
    for (int i = 0; i < runs; ++i) {
        // A set: SYN to EXT, then to INT, each a press's exchange.
        const size_t before = far_end.Bytes().size();
        const Clock::time_point start = Clock::now();
        send(Message({1, 1, 1}, i % 2 == 0 ? 2 : 1));
        std::vector<telvis::test::PacedFarEnd::Byte> bytes;
        if (!until([&] { return (bytes = far_end.Bytes()).size() > before; })) {
            std::fprintf(stderr, "ember_bench: set %d never reached the line\n", i);
            return 1;
        }
        to_line.push_back(Ms(bytes[before].started - start));
        far_end.WaitQuiet(std::chrono::milliseconds(10));
        until([&] { return !program.queue().Busy(); });
    }
    for (int i = 0; i < runs; ++i) {
        // A change from elsewhere, a script's press, once the last was told a while ago (those
        // that come closer than kPushEveryMs are coalesced).
        const Clock::time_point spaced =
            Clock::now() + std::chrono::milliseconds(telvis::ember::EmberServer::kPushEveryMs + 10);
        until([&] { return Clock::now() >= spaced; });
        const size_t told = received;
        const Clock::time_point queued = Clock::now();
        program.queue().Enqueue(telvis::Origin::Script,
                                telvis::Action::Clicked(telvis::Control::MIX));
        if (!until([&] { return received > told; })) {
            std::fprintf(stderr, "ember_bench: change %d never reached the consumer\n", i);
            return 1;
        }
        to_consumer.push_back(Ms(Clock::now() - queued));
        far_end.WaitQuiet(std::chrono::milliseconds(10));
    }
    std::sort(to_line.begin(), to_line.end());
    std::sort(to_consumer.begin(), to_consumer.end());
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf(
        "Ember+ set SYN to its first byte on the line, %d runs: median %.3f ms, worst %.3f ms "
        "(goal: median at most 1 ms)\n",
        runs, to_line[to_line.size() / 2], to_line.back());
    std::printf(
        "a script's press to the frame telling a subscribed consumer, %d runs: median %.3f ms, "
        "worst %.3f ms (goal: within 50 ms) (load average %.1f on %ld cores)\n",
        runs, to_consumer[to_consumer.size() / 2], to_consumer.back(), load[0],
        ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("pushes %llu, requests %llu\n",
                static_cast<unsigned long long>(server.counts().pushes),
                static_cast<unsigned long long>(server.counts().requests));
    return 0;
}
