// Figures of the panel in the browser (printed; nothing here asserts a time): a click in the
// browser to its first byte at the far end, a hold from the browser on a line that takes 960
// bytes a second, a change reaching 10 open pages, and the CPU the panel uses with 10 idle
// pages; then hostile callers on loopback (from addresses of their own): how long a page takes
// to get in under each pattern, and the memory and CPU of the panel while a caller pipelines
// requests and reads no answer, on the web panel and on the control socket. The browser is
// Debian's headless Chromium; times in the page are taken with performance.timeOrigin +
// performance.now(), on the same machine's clock as ours.
//
// usage: web_bench [--quick | --holds N]; --holds makes N holds of 300 ms and nothing else, and
// prints the bytes after each release (the count varies from hold to hold with where in its
// step the release falls).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractSocket>
#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>

#include "panel/action.h"
#include "run/control_server.h"
#include "run/operation_queue.h"
#include "web_rig.h"

using namespace telvis;
using namespace std::chrono;
using test::PacedFarEnd;

namespace {

// Milliseconds since the epoch, as the page counts them.
double EpochMs(system_clock::time_point t) {
    return duration<double, std::milli>(t.time_since_epoch()).count();
}

// The system time of a far-end moment (steady clock).
double EpochMs(steady_clock::time_point t) {
    const auto offset =
        system_clock::now().time_since_epoch() -
        duration_cast<system_clock::duration>(steady_clock::now().time_since_epoch());
    return EpochMs(system_clock::time_point(
        duration_cast<system_clock::duration>(t.time_since_epoch()) + offset));
}

double Value(const QString& answer) {
    return answer.mid(3).toDouble();  // "ok 123.4"
}

// The moment the panel's event loop is first told, once armed, that one of its TCP connections
// has bytes to read: a click's WebSocket frame, when nothing else is on the wire.
class FirstRead : public QObject {
public:
    void Arm() {
        at = {};
        armed_ = true;
    }
    steady_clock::time_point at;  // the epoch: not yet

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!armed_ || event->type() != QEvent::SockAct) return false;
        const auto* notifier = qobject_cast<QSocketNotifier*>(receiver);
        if (notifier && notifier->type() == QSocketNotifier::Read && notifier->parent() &&
            qobject_cast<QAbstractSocket*>(notifier->parent()->parent())) {
            at = steady_clock::now();
            armed_ = false;
        }
        return false;
    }

private:
    bool armed_ = false;
};

// The CPU of the panel's thread, where the windows, the queue and the web server all run (the
// paced far end's reader, a thread of this benchmark, is left out).
double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void Print(const char* what, std::vector<double> ms, const char* goal) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-46s %7.2f ms median, %7.2f ms worst of %zu   %s\n", what, ms[ms.size() / 2],
                ms.back(), ms.size(), goal);
}

// --- hostile callers, each a thread of blocking sockets

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = -1;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kb;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    return kb;
}

// A TCP connection to the panel from `source` (a loopback address), -1 when refused.
int Dial(const char* source, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    timeval bound{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A masked WebSocket text frame, as a page sends it.
std::string Frame(const std::string& text) {
    std::string f = {char(0x81), char(0x80 | text.size())};
    f += std::string(4, '\0');  // a mask of zeros leaves the text as it is
    return f + text;
}

// What a page does to get in: the upgrade, the token, the first view. On a thread; the
// milliseconds from `t0` to the view, or -1.
double PageIn(quint16 port, const QByteArray& token, steady_clock::time_point t0) {
    const int fd = Dial("127.0.0.9", port);  // a desk of its own, not the rig's browser
    if (fd < 0) return -1;
    const std::string head = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n";
    const std::string first = Frame("{\"op\":\"token\",\"token\":\"" + token.toStdString() + "\"}");
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[4096];
    double ms = -1;
    bool sent = false;
    const auto give_up = t0 + seconds(15);
    while (steady_clock::now() < give_up) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 && !(n < 0 && errno == EAGAIN)) break;
        if (n > 0) got.append(buffer, size_t(n));
        // As a browser does, the first message goes once the upgrade is answered.
        if (!sent && got.find("\r\n\r\n") != std::string::npos) {
            sent = true;
            ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        }
        if (got.find("\"t\":\"view\"") != std::string::npos) {
            ms = duration<double, std::milli>(steady_clock::now() - t0).count();
            break;
        }
    }
    ::close(fd);
    return ms;
}

// The same, tried again every 100 ms while the panel turns it away (as the page does), for up
// to 30 s; the milliseconds from the first try.
double PageIn(quint16 port, const QByteArray& token) {
    const auto t0 = steady_clock::now();
    while (steady_clock::now() - t0 < seconds(30)) {
        const double ms = PageIn(port, token, t0);
        if (ms >= 0) return ms;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return -1;
}

// Runs `attack` on a thread until it is told to stop, meanwhile the panel's events here.
class Attack {
public:
    explicit Attack(std::function<void(std::atomic<bool>&)> attack)
        : thread_([this, attack] { attack(stop_); }) {}
    ~Attack() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void RunEvents(milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// A page's way in, measured a few times while the panel runs.
void PrintPageIn(const char* pattern, quint16 port, const QByteArray& token, int times) {
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < times; ++i) {
        std::atomic<double> took{-2};
        std::thread page([&] { took = PageIn(port, token); });
        test::RunUntil([&] { return took.load() != -2; }, seconds(40));
        page.join();
        if (took.load() < 0) {
            ++failed;
        } else {
            ms.push_back(took.load());
        }
    }
    if (ms.empty()) {
        std::printf("  %-44s no page got in (%d tries)\n", pattern, failed);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-44s %8.1f ms median, %8.1f ms worst of %zu%s\n", pattern, ms[ms.size() / 2],
                ms.back(), ms.size(), failed ? " (some never got in)" : "");
}

// Holds `count` connections from `source`, sending `each` (may be empty) a byte every `gap`.
std::function<void(std::atomic<bool>&)> Hold(const char* source, quint16 port, int count,
                                             std::string each, milliseconds gap) {
    return [=](std::atomic<bool>& stop) {
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) fds.push_back(Dial(source, port));
        for (size_t at = 0; !stop; ++at) {
            for (int& fd : fds) {
                if (fd < 0) fd = Dial(source, port);  // a let-go caller comes back
                if (fd >= 0 && !each.empty() &&
                    ::send(fd, &each[at % each.size()], 1, MSG_NOSIGNAL) != 1) {
                    ::close(fd);
                    fd = -1;
                }
            }
            for (milliseconds slept{0}; slept < gap && !stop; slept += milliseconds(10)) {
                std::this_thread::sleep_for(milliseconds(10));
            }
        }
        for (int fd : fds) ::close(fd);
    };
}

// Sends `request` again and again on one connection from `source` and reads nothing; comes
// back when let go. `dial` makes the connection.
std::function<void(std::atomic<bool>&)> Flood(std::function<int()> dial, std::string request,
                                              std::atomic<int>& dropped) {
    return [=, &dropped](std::atomic<bool>& stop) {
        std::string many;
        while (many.size() < 64 * 1024) many += request;
        int fd = -1;
        while (!stop) {
            if (fd < 0) fd = dial();
            if (fd < 0) {
                std::this_thread::sleep_for(milliseconds(10));
                continue;
            }
            const ssize_t n = ::send(fd, many.data(), many.size(), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                ::close(fd);
                fd = -1;
                ++dropped;
            }
        }
        if (fd >= 0) ::close(fd);
    };
}

// While it lives, Qt's warning that its HTTP server read once more from a connection the panel
// had already let go (one each time a flooding caller is let go) is counted, not printed; every
// other message goes out as before.
class LetGoReadsCounted {
public:
    LetGoReadsCounted() { previous_ = qInstallMessageHandler(&Handle); }
    ~LetGoReadsCounted() { qInstallMessageHandler(previous_); }
    LetGoReadsCounted(const LetGoReadsCounted&) = delete;
    LetGoReadsCounted& operator=(const LetGoReadsCounted&) = delete;
    static int Count() { return count_; }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg &&
            text == QLatin1String("QIODevice::read (QTcpSocket): device not open")) {
            ++count_;
            return;
        }
        if (previous_) {
            previous_(type, context, text);
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        }
    }
    static inline QtMessageHandler previous_ = nullptr;
    static inline std::atomic<int> count_{0};
};

// The panel's memory and CPU over `span` while `attack` runs.
void PrintFlood(const char* what, std::function<void(std::atomic<bool>&)> attack,
                std::atomic<int>& dropped, milliseconds span) {
    const long rss0 = RssKb();
    long peak = rss0;
    const double cpu0 = CpuSeconds();
    const auto t0 = steady_clock::now();
    {
        Attack running(std::move(attack));
        while (steady_clock::now() - t0 < span) {
            RunEvents(milliseconds(100));
            peak = std::max(peak, RssKb());
        }
    }
    const double wall = duration<double>(steady_clock::now() - t0).count();
    std::printf("  %-44s +%ld kB peak resident, %5.1f%% of one core, let go %d times in %.0f s\n",
                what, peak - rss0, 100.0 * (CpuSeconds() - cpu0) / wall, dropped.load(), wall);
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && QByteArray(argv[1]) == "--quick";
    const int holds = argc > 2 && QByteArray(argv[1]) == "--holds" ? std::atoi(argv[2]) : 0;
    const int clicks = quick ? 5 : (holds > 0 ? 0 : 100);
    test::WebRig rig;
    rig.WaitQuiet();
    auto ok = [&](const QString& command) {
        const QString answer = rig.Do(command);
        if (!answer.startsWith(QLatin1String("ok"))) {
            std::fprintf(stderr, "web_bench: %s: %s\n", qPrintable(command), qPrintable(answer));
            std::exit(1);
        }
        return answer;
    };
    ok(QStringLiteral("open ") + rig.Url());

    // --- a click to its first byte, and where its time goes: the page's handler (the click's
    // listener, to its WebSocket send returned), the frame to the panel (to the moment its
    // event loop hears of the bytes), the panel's part up to the operation's first call of the
    // port (reading the frame, the queue's hop), the port's opening and the byte's write, and
    // the pseudo-terminal (to the far end's read, when the byte starts on its line), and the
    // byte itself, its 10 bits at 9600 baud.
    std::vector<double> click_ms, handler_ms, frame_ms, queue_ms, write_ms, pty_ms, byte_ms;
    FirstRead first_read;
    app.installEventFilter(&first_read);
    for (int i = 0; i < clicks; ++i) {
        const size_t before = rig.far().Bytes().size();
        rig.port().Arm();
        first_read.Arm();
        const QString times =
            ok(QStringLiteral("js const t = performance.timeOrigin + performance.now();"
                              "document.querySelector('[data-control=SYN]').click();"
                              "return t + ' ' + (performance.timeOrigin + performance.now());"));
        // ok "CLICKED SENT": one JSON string
        const QString both = times.mid(3).remove(QLatin1Char('"'));
        const double clicked = both.section(QLatin1Char(' '), 0, 0).toDouble();
        const double sent = both.section(QLatin1Char(' '), 1, 1).toDouble();
        const auto bytes = rig.WaitBytes(before + 2);
        const double arrived = EpochMs(bytes[before].arrived);
        click_ms.push_back(arrived - clicked);
        const test::TimedPort& port = rig.port();
        if (first_read.at != steady_clock::time_point{} &&
            port.first_call != steady_clock::time_point{} &&
            port.first_output != steady_clock::time_point{}) {
            handler_ms.push_back(sent - clicked);
            frame_ms.push_back(EpochMs(first_read.at) - sent);
            queue_ms.push_back(
                duration<double, std::milli>(port.first_call - first_read.at).count());
            write_ms.push_back(
                duration<double, std::milli>(port.first_output - port.first_call).count());
            pty_ms.push_back(EpochMs(bytes[before].started) - EpochMs(port.first_output));
            byte_ms.push_back(arrived - EpochMs(bytes[before].started));
        }
        rig.WaitQuiet(milliseconds(20));
    }
    app.removeEventFilter(&first_read);
    if (!click_ms.empty()) {
        Print("click in the browser to its first byte", click_ms, "goal: median <= 2 ms");
    }
    if (!handler_ms.empty()) {
        Print("  the page's handler, to its send", handler_ms, "");
        Print("  the frame, to the panel's loop", frame_ms, "");
        Print("  reading it, the queue's hop", queue_ms, "");
        Print("  the port's opening and the write", write_ms, "");
        Print("  the pseudo-terminal, to the far end", pty_ms, "");
        Print("  the byte on the line (9600 baud)", byte_ms, "");
    }

    // --- a hold from the browser, on the paced line
    ok(
        QStringLiteral("js window.released = 0; document.addEventListener('pointerup', "
                       "() => { window.released = performance.timeOrigin + performance.now(); }, "
                       "{capture: true});"));
    // One hold of `hold_ms`: the bytes that started on the line before the release, and after.
    struct Held {
        double seconds = 0, steps_per_s = 0;
        size_t after = 0;
    };
    const auto hold = [&](int hold_ms) {
        rig.WaitQuiet();
        const size_t before = rig.far().Bytes().size();
        // The panel's hold loop runs our events, not our code: the release goes from a timer.
        rig.Send(QStringLiteral("press GRAT_DWN_COM"));
        const auto pressed = steady_clock::now();
        rig.When([&] { return steady_clock::now() - pressed >= milliseconds(hold_ms); },
                 [&] { rig.Send(QStringLiteral("release")); });
        for (int answers = 0; answers < 2; ++answers) {
            const QString answer = rig.Answer();
            if (!answer.startsWith(QLatin1String("ok"))) {
                std::fprintf(stderr, "web_bench: hold: %s\n", qPrintable(answer));
                std::exit(1);
            }
        }
        const double released = Value(ok(QStringLiteral("js return window.released")));
        const auto bytes = rig.WaitQuiet();
        size_t during = 0;
        Held held;
        for (size_t i = before; i < bytes.size(); ++i) {
            (EpochMs(bytes[i].started) <= released ? during : held.after) += 1;
        }
        const double first = EpochMs(bytes[before].started);
        held.seconds = (released - first) / 1000.0;
        held.steps_per_s = (during / 2.0) / held.seconds;
        return held;
    };
    if (holds > 0) {
        std::vector<size_t> afters;
        double share = 0;
        for (int i = 0; i < holds; ++i) {
            const Held held = hold(300);
            afters.push_back(held.after);
            share += held.steps_per_s / 480.0 / holds;
        }
        std::printf("%d holds from the browser, 300 ms each: %.3f of the line's 480 (mean)\n",
                    holds, share);
        std::printf("  bytes leaving after each release:");
        for (size_t after : afters) std::printf(" %zu", after);
        std::sort(afters.begin(), afters.end());
        std::printf("\n  median %zu, worst %zu                        goal <= 2\n",
                    afters[afters.size() / 2], afters.back());
        return 0;
    }
    const Held held = hold(quick ? 300 : 2000);
    std::printf(
        "hold from the browser, %.1f s: %.0f steps/s = %.3f of the line's 480   "
        "goal >= 0.95\n",
        held.seconds, held.steps_per_s, held.steps_per_s / 480.0);
    std::printf("  bytes leaving after the release   %zu                        goal <= 2\n",
                held.after);

    // --- a change reaching 10 pages
    const int pages = 10;
    for (int p = 1; p < pages; ++p) ok(QStringLiteral("tab ") + rig.Url());
    for (int p = 0; p < pages; ++p) {
        ok(QStringLiteral("switch %1").arg(p));
        ok(
            QStringLiteral("js window.seen = []; new MutationObserver(() => window.seen.push("
                           "performance.timeOrigin + performance.now())).observe(document."
                           "querySelector('[data-status~=CALIB]'), {childList: true, "
                           "characterData: true, subtree: true});"));
    }
    const int changes = quick ? 2 : 10;
    std::vector<double> made;
    for (int c = 0; c < changes; ++c) {
        Action click{};
        click.kind = Action::Kind::Click;
        click.control = Control::CALIB;
        made.push_back(EpochMs(system_clock::now()));
        bool done = false;
        rig.program().queue().Enqueue(Origin::Window, click, [&](const Outcome&) { done = true; });
        test::RunUntil([&] { return done; });
        rig.WaitQuiet(milliseconds(100));
    }
    std::vector<double> reach_ms;
    int missed = 0;
    for (int p = 0; p < pages; ++p) {
        ok(QStringLiteral("switch %1").arg(p));
        const QString seen = ok(QStringLiteral("js return window.seen")).mid(3);
        QStringList times =
            seen.mid(1, seen.size() - 2).split(QLatin1Char(','), Qt::SkipEmptyParts);
        // One mutation record per change is enough; later ones of the same change are ignored.
        size_t next = 0;
        for (const QString& t : times) {
            const double at = t.toDouble();
            while (next + 1 < made.size() && at >= made[next + 1]) {
                ++missed;
                ++next;
            }
            if (next < made.size() && at >= made[next]) {
                reach_ms.push_back(at - made[next]);
                ++next;
            }
        }
        missed += int(made.size() - std::min(next, made.size()));
    }
    if (!reach_ms.empty()) {
        Print("a change to each of 10 pages", reach_ms, "goal: every one <= 50 ms");
    }
    std::printf("  changes a page did not show: %d\n", missed);

    // --- CPU with 10 idle pages
    const double cpu0 = CpuSeconds();
    const auto t0 = steady_clock::now();
    const auto idle = quick ? milliseconds(500) : milliseconds(10000);
    QEventLoop loop;  // the program's own loop, nothing of the benchmark's in it
    QTimer::singleShot(idle, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = duration<double>(steady_clock::now() - t0).count();
    std::printf(
        "CPU of the panel with 10 idle pages: %.2f%% of one core over %.1f s   "
        "goal < 2%%\n",
        100.0 * (CpuSeconds() - cpu0) / wall, wall);

    // --- hostile callers
    const quint16 port = rig.web().server().Port();
    const QByteArray token = rig.Url().section(QLatin1String("#token="), 1).toLatin1();
    const int tries = quick ? 3 : 10;
    const auto settle = [&] {  // the panel's places free again (deadlines of the last pattern)
        test::RunUntil([&] { return rig.web().server().Connections() <= pages + 1; }, seconds(40));
    };
    std::printf("a page's way in (upgrade, token, first view) under callers of other addresses:\n");
    PrintPageIn("nobody else", port, token, tries);
    {
        Attack churn([&](std::atomic<bool>& stop) {
            while (!stop) {
                const int fd = Dial("127.0.0.2", port);
                if (fd >= 0) ::close(fd);
            }
        });
        PrintPageIn("connect-and-close without end, one address", port, token, tries);
    }
    settle();
    {
        Attack stalled(Hold("127.0.0.3", port, 64, "", milliseconds(100)));
        RunEvents(milliseconds(500));
        PrintPageIn("64 silent connections, one address", port, token, tries);
    }
    settle();
    {
        Attack trickle(Hold("127.0.0.4", port, 64, "GET / HTTP/1.1\r\nX: yyyyyyyyyyyyyyyy",
                            milliseconds(200)));
        RunEvents(milliseconds(500));
        PrintPageIn("64 heads trickled a byte / 0.2 s, one address", port, token, tries);
    }
    settle();
    {
        // Every place taken, from 64 addresses: a page waits for the first head deadline.
        Attack many([&](std::atomic<bool>& stop) {
            std::vector<std::thread> holders;
            static const std::vector<std::string> sources = [] {
                std::vector<std::string> s;
                for (int i = 1; i <= 64; ++i) s.push_back("127.0.1." + std::to_string(i));
                return s;
            }();
            for (const std::string& source : sources) {
                holders.emplace_back(Hold(source.c_str(), port, 1, "", milliseconds(100)),
                                     std::ref(stop));
            }
            for (std::thread& t : holders) t.join();
        });
        RunEvents(milliseconds(500));
        PrintPageIn("64 silent connections from 64 addresses", port, token, 1);
    }
    settle();

    std::printf("callers that pipeline requests and read no answer (each let go comes back):\n");
    std::atomic<int> web_dropped{0};
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    {
        const LetGoReadsCounted quiet;
        PrintFlood("web panel, GET / without end",
                   Flood([port] { return Dial("127.0.0.5", port); }, get, web_dropped), web_dropped,
                   quick ? seconds(2) : seconds(10));
        {
            Attack flood(Flood([port] { return Dial("127.0.0.5", port); }, get, web_dropped));
            PrintPageIn("  and meanwhile a page's way in", port, token, tries);
        }
        RunEvents(milliseconds(100));  // the last connection let go
        std::printf("    (Qt's read from a connection already let go: %d warnings, not printed)\n",
                    LetGoReadsCounted::Count());
    }
    QTemporaryDir dir;
    ui::ControlServer control(rig.program().queue());
    const std::string path = dir.filePath(QStringLiteral("s")).toStdString();
    QString error;
    if (!control.Listen(path, &error)) {
        std::fprintf(stderr, "web_bench: control socket: %s\n", qPrintable(error));
        return 1;
    }
    std::atomic<int> ctl_dropped{0};
    auto dial_ctl = [path] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        timeval bound{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    PrintFlood("control socket, state without end", Flood(dial_ctl, "state\n", ctl_dropped),
               ctl_dropped, quick ? seconds(2) : seconds(10));
    return 0;
}
