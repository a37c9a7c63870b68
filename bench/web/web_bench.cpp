// Figures of the panel in the browser (printed; nothing here asserts a time): a click in the
// browser to its first byte at the far end, a hold from the browser on a line that takes 960
// bytes a second, a change reaching 10 open pages, and the CPU the panel uses with 10 idle
// pages. The browser is Debian's headless Chromium; times in the page are taken with
// performance.timeOrigin + performance.now(), on the same machine's clock as ours.
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>

#include "panel/action.h"
#include "ui/operation_queue.h"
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

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && QByteArray(argv[1]) == "--quick";
    const int clicks = quick ? 5 : 100;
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

    // --- a click to its first byte
    std::vector<double> click_ms;
    for (int i = 0; i < clicks; ++i) {
        const size_t before = rig.far().Bytes().size();
        const double clicked = Value(
            ok(QStringLiteral("js const t = performance.timeOrigin + performance.now();"
                              "document.querySelector('[data-control=SYN]').click(); return t;")));
        const auto bytes = rig.WaitBytes(before + 2);
        click_ms.push_back(EpochMs(bytes[before].arrived) - clicked);
        rig.WaitQuiet(milliseconds(20));
    }
    Print("click in the browser to its first byte", click_ms, "goal: median <= 5 ms");

    // --- a hold from the browser, on the paced line
    ok(
        QStringLiteral("js window.released = 0; document.addEventListener('pointerup', "
                       "() => { window.released = performance.timeOrigin + performance.now(); }, "
                       "{capture: true});"));
    rig.WaitQuiet();
    const size_t before = rig.far().Bytes().size();
    const int hold_ms = quick ? 300 : 2000;
    // The panel's hold loop runs our events, not our code: the release goes from a timer.
    rig.Send(QStringLiteral("press GRAT_DWN_COM"));
    const auto pressed = steady_clock::now();
    rig.When([&] { return steady_clock::now() - pressed >= milliseconds(hold_ms); },
             [&] { rig.Send(QStringLiteral("release")); });
    for (int answers = 0; answers < 2; ++answers) {
        const QString answer = rig.Answer();
        if (!answer.startsWith(QLatin1String("ok"))) {
            std::fprintf(stderr, "web_bench: hold: %s\n", qPrintable(answer));
            return 1;
        }
    }
    const double released = Value(ok(QStringLiteral("js return window.released")));
    const auto bytes = rig.WaitQuiet();
    size_t during = 0, after = 0;
    for (size_t i = before; i < bytes.size(); ++i) {
        (EpochMs(bytes[i].started) <= released ? during : after) += 1;
    }
    const double first = EpochMs(bytes[before].started);
    const double steps_per_s = (during / 2.0) / ((released - first) / 1000.0);
    std::printf(
        "hold from the browser, %.1f s: %.0f steps/s = %.3f of the line's 480   "
        "goal >= 0.95\n",
        (released - first) / 1000.0, steps_per_s, steps_per_s / 480.0);
    std::printf("  bytes leaving after the release   %zu                        goal <= 2\n",
                after);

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
    return 0;
}
