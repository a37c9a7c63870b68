// What the real program costs while nothing happens: its CPU (the time its threads spent on a
// core, from /proc/PID/task/*/schedstat), how often it wakes up (context switches) and its
// resident memory, idle after its start-up, in three setups: headless with no page, headless
// with 10 idle pages connected (WebSockets of this benchmark), and windowed on the offscreen
// platform. COM1 is a pseudo-terminal whose far end takes 960 bytes a second. Prints figures;
// asserts nothing.
//
// usage: idle_bench [--quick] [SECONDS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "support/paced_far_end.h"
#include "support/pty.h"

namespace {

// Runs the event loop until `done` or `bound_ms` has passed; returns done().
bool RunUntil(const std::function<bool()>& done, int bound_ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    QTimer beat;
    beat.start(5);
    while (!done() && clock.elapsed() < bound_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

// Every thread of `pid`: nanoseconds on a core, and context switches (each wake-up is one).
struct Use {
    double cpu_ns = 0;
    long switches = 0;
};

Use UseOf(qint64 pid) {
    Use use;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly)) {
            use.cpu_ns += schedstat.readAll().split(' ').value(0).toDouble();
        }
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:")) {
                use.switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
            }
        }
    }
    return use;
}

// Resident memory, kB: all of it (the libraries' pages it shares with other programs
// included), its proportional share of it, and its own.
struct Memory {
    long rss = 0, pss = 0, own = 0;
};

Memory MemoryOf(qint64 pid) {
    Memory memory;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) return memory;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        const long kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
        if (line.startsWith("Rss:")) memory.rss = kb;
        if (line.startsWith("Pss:")) memory.pss = kb;
        if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:")) {
            memory.own += kb;
        }
    }
    return memory;
}

struct Setup {
    const char* name;
    bool headless;
    int pages;
    const char* goal;
};

// One run of the program in `setup`: started, left to settle, then watched for `seconds`.
void Measure(const Setup& setup, double seconds) {
    QTemporaryDir dir;
    telvis::test::Pty pty;
    telvis::test::PacedFarEnd far(pty.master());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QLatin1String(name));
    }
    if (!setup.headless) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A home of its own: no ports file of the user's is read or written.
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());

    QStringList arguments{QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")),
                          QStringLiteral("--port"),
                          QStringLiteral("1=") + QString::fromStdString(pty.slave_path())};
    if (setup.headless) {
        arguments << QStringLiteral("--headless") << QStringLiteral("--listen")
                  << QStringLiteral("127.0.0.1:0");
    }
    QProcess program;
    program.setProcessEnvironment(env);
    QByteArray err;
    QObject::connect(&program, &QProcess::readyReadStandardError,
                     [&] { err += program.readAllStandardError(); });
    program.start(QStringLiteral(TELVIS_PROGRAM), arguments);
    if (!program.waitForStarted(10000)) {
        std::printf("%-24s could not start %s\n", setup.name, TELVIS_PROGRAM);
        return;
    }

    // Started: the start-up transmission has left (and, headless, the page's address is out).
    const QRegularExpression address(
        QStringLiteral("web panel: http://127\\.0\\.0\\.1:(\\d+)/"
                       "#token=([A-Za-z0-9_-]+)"));
    QRegularExpressionMatch found;
    const bool started = RunUntil([&] {
        if (setup.headless) found = address.match(QString::fromUtf8(err));
        return (!setup.headless || found.hasMatch()) && far.Bytes().size() >= 22;
    });
    if (!started) {
        std::printf("%-24s did not start: %s\n", setup.name, err.constData());
        program.kill();
        program.waitForFinished();
        return;
    }

    // The pages: each in with the token, and shown the panel once.
    std::vector<std::unique_ptr<QWebSocket>> pages;
    int shown = 0;
    for (int i = 0; i < setup.pages; ++i) {
        const QString port = found.captured(1), token = found.captured(2);
        auto& page = pages.emplace_back(
            std::make_unique<QWebSocket>(QStringLiteral("http://127.0.0.1:") + port));
        QWebSocket* socket = page.get();
        QObject::connect(socket, &QWebSocket::connected, socket, [socket, token] {
            const QJsonObject m{{"op", "token"}, {"token", token}};
            socket->sendTextMessage(
                QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
        });
        bool seen = false;
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [&shown, seen](const QString& text) mutable {
                             if (!seen && text.contains(QLatin1String("\"t\":\"view\""))) {
                                 seen = true;
                                 ++shown;
                             }
                         });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    }
    if (!RunUntil([&] { return shown == setup.pages; })) {
        std::printf("%-24s only %d of %d pages got in\n", setup.name, shown, setup.pages);
    }

    // Settled: the line quiet, the start's own work done.
    far.WaitQuiet(std::chrono::milliseconds(300));
    RunUntil([] { return false; }, 1000);

    const qint64 pid = program.processId();
    const Use before = UseOf(pid);
    QElapsedTimer wall;
    wall.start();
    RunUntil([] { return false; }, static_cast<int>(seconds * 1000));
    const Use after = UseOf(pid);
    const double wall_s = wall.nsecsElapsed() / 1e9;
    const Memory memory = MemoryOf(pid);
    std::printf(
        "%-24s %6.3f%% of a core, %6.1f wake-ups/s, %5.1f MB resident (%4.1f MB proportional, "
        "%4.1f MB its own)   goal: %s\n",
        setup.name, 100.0 * (after.cpu_ns - before.cpu_ns) / 1e9 / wall_s,
        (after.switches - before.switches) / wall_s, memory.rss / 1024.0, memory.pss / 1024.0,
        memory.own / 1024.0, setup.goal);
    std::fflush(stdout);

    pages.clear();
    program.terminate();
    if (!program.waitForFinished(10000)) program.kill();
    program.waitForFinished();
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    double seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            seconds = 1;
        } else {
            seconds = std::atof(argv[i]);
        }
    }
    std::printf("idle for %.0f s after the start-up, program %s\n", seconds, TELVIS_PROGRAM);
    const Setup setups[] = {
        {"headless, no page", true, 0, "at most 0.05% and 15 MB"},
        {"headless, 10 idle pages", true, 10, "at most 0.1%"},
        {"windowed (offscreen)", false, 0, "at most 0.1%"},
    };
    for (const Setup& setup : setups) Measure(setup, seconds);
    return 0;
}
