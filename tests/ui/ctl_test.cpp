// Scripts drive the running panel: the real telvis-ctl against a whole panel (real windows
// offscreen, a pseudo-terminal as COM1) listening on its control socket; hostile clients on
// that socket; and the real telvis program started twice on one data folder.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "ctl_run.h"
#include "protocol/command_decoder.h"
#include "remote/channel.h"
#include "rig.h"
#include "run/control_server.h"
#include "run/folder_claim.h"
#include "support/paced_far_end.h"

using telvis::AudioGains;
using telvis::Origin;
using telvis::PanelState;
using telvis::test::ExampleState;
using telvis::test::FullState;
using telvis::test::UiRig;
namespace fs = std::filesystem;

namespace {

constexpr int kBoundMs = 20000;

using Run = telvis::test::CtlRun;
using telvis::test::Ctl;
using telvis::test::RunCtl;

// The real program's environment with a ports file of its own in `dir` and nobody having chosen
// COM1's device, whose default is the pseudo-terminal.
QProcessEnvironment NobodyChoseCom1(const QTemporaryDir& dir, const telvis::test::Pty& pty) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("TELVIS_DEFAULT_COM1"), QString::fromStdString(pty.slave_path()));
    return env;
}

// Run again, within the bound, while a panel just started does not listen yet (status 3).
Run RunCtlOnceListening(const fs::path& folder, const QStringList& words) {
    Run run;
    QElapsedTimer clock;
    clock.start();
    do {
        run = RunCtl(folder, words);
    } while (run.exit == 3 && clock.elapsed() < kBoundMs);
    return run;
}

// The real program on a data folder of its own, seeded with the example setup and gains, its
// COM1 a pseudo-terminal.
struct RealPanel {
    telvis::test::Pty pty;
    QTemporaryDir dir;
    fs::path folder = dir.path().toStdString();

    RealPanel() {
        telvis::RecordFiles files(folder);
        files.WriteRecord(telvis::kSettingsFile, ExampleState());
        files.WriteGains(AudioGains{3, 5});
    }
    QStringList Args() const {
        return {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--port"),
                QStringLiteral("1=%1").arg(QString::fromStdString(pty.slave_path()))};
    }
    // Starts `panel`; the bytes of its start-up that reach the line: the gains, then
    // `state_bytes` of its state (fewer when it did not start or send them).
    std::vector<uint8_t> Start(QProcess& panel, size_t state_bytes) {
        panel.start(QStringLiteral(TELVIS_PROGRAM), Args());
        if (!panel.waitForStarted(kBoundMs)) return {};
        return pty.Read(4 + state_bytes, std::chrono::seconds(20));
    }
};

// A seeded panel with its start-up bytes taken off the line, listening on its control socket.
struct ServedPanel {
    UiRig rig;
    telvis::ui::ControlServer server{rig.Make().queue()};

    ServedPanel() {
        rig.files().WriteRecord(telvis::kSettingsFile, ExampleState());
        rig.files().WriteGains(AudioGains{3, 5});
        std::string why;
        QString error;
        const fs::path path = telvis::ControlSocketPath(rig.Folder(), true, &why);
        if (path.empty() || !server.Listen(path, &error)) qFatal("no socket: %s", why.c_str());
        // What main() wires through the ports file's setup.
        rig.program().queue().SetDeviceOf([this](int n) { return rig.map().Device(n); });
        rig.Start();
        rig.WaitLine(4 + FullState(ExampleState()).size());
        // Nothing to keep after a start-up: an idle panel writes nothing and arms nothing.
        if (rig.program().KeepingOwed()) qFatal("a start-up left records to write");
    }
    telvis::ui::OperationQueue& queue() { return rig.program().queue(); }
};

// A raw client of the socket that never blocks, so that the panel in this process runs while it
// writes and reads.
class RawClient {
public:
    explicit RawClient(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Sends what the panel takes, until all is sent or the panel stops taking it.
    void Send(const QByteArray& bytes) {
        qsizetype sent = 0;
        QElapsedTimer clock;
        clock.start();
        while (sent < bytes.size() && clock.elapsed() < kBoundMs) {
            const ssize_t n = ::send(fd_, bytes.constData() + sent,
                                     static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
            } else if (errno == EAGAIN) {
                if (Closed()) return;  // answered and dropped: the rest is not taken
                QTest::qWait(1);
            } else {
                return;
            }
        }
    }
    // Sends `bytes` again and again for `ms`, as much as the panel takes, never reading;
    // returns how much it took.
    qint64 SendUnread(const QByteArray& bytes, int ms) {
        qint64 sent = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            const ssize_t n =
                ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && errno != EAGAIN) {
                break;
            } else {
                QTest::qWait(5);
            }
        }
        return sent;
    }
    // Whether the panel has closed its end (nothing is read).
    bool HungUp() {
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
    // Waits for that, with a bound, the panel running meanwhile.
    bool WaitHungUp() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kBoundMs && !HungUp()) QTest::qWait(5);
        return HungUp();
    }
    // Everything until the panel closes the connection.
    QByteArray ReadToEnd() {
        QElapsedTimer clock;
        clock.start();
        while (!closed_ && clock.elapsed() < kBoundMs) {
            if (!Closed()) QTest::qWait(2);
        }
        return read_;
    }

private:
    bool Closed() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                read_.append(buffer, n);
                continue;
            }
            if (n == 0 || errno != EAGAIN) closed_ = true;
            return closed_;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    QByteArray read_;
};

}  // namespace

class CtlTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_;

private slots:
    void initTestCase() {
        // The sockets of this run's panels go into a folder of the test's own.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    }

    // Each command reaches the line with the same bytes as the operator's action, and the
    // records and the state follow it.
    void commandsRoundTripByteExact() {
        ServedPanel p;
        PanelState recalled = ExampleState();
        recalled.SYN_STATE = 3;
        recalled.GRAT_LEVEL = 7;
        p.rig.files().WriteRecord(telvis::MemoryFile(3), recalled);
        struct Case {
            QStringList words;
            std::vector<int> bytes;
        };
        const Case cases[] = {
            {{"press", "syn"}, {91, 78}},
            {{"press", "RECALL_HORZ"}, {133, 78}},
            // The state a press lands on, and nothing at all when it is there already.
            {{"set", "SYN", "1"}, {90, 78}},
            {{"set", "syn", "1"}, {}},
            {{"set", "SWEEP", "4"}, {4, 78}},
            {{"level", "phase", "40"}, {120, 40}},
            {{"level", "graticule", "255"}, {100, 255}},
            // Half the gain, the left one on input A with 128 added, as the arrows send it.
            {{"gain", "left", "100"}, {140, 50 + 128}},
            {{"gain", "right", "7"}, {141, 4}},
            {{"recall", "3"}, FullState(recalled)},
            {{"beep", "off"}, {}},
        };
        for (const Case& c : cases) {
            const Run run = RunCtl(p.rig.Folder(), c.words);
            QCOMPARE(run.exit, 0);
            QCOMPARE(p.rig.WaitLine(c.bytes.size()), c.bytes);
        }
        QCOMPARE(p.rig.TakeLine(), std::vector<int>{});
        AudioGains kept;
        p.rig.files().ReadGains(kept);
        QCOMPARE(kept, (AudioGains{100, 7}));

        const Run state = RunCtl(p.rig.Folder(), {"state"});
        QCOMPARE(state.exit, 0);
        const PanelState& s = p.rig.program().panel().state;
        QCOMPARE(s.SYN_STATE, int16_t{3});
        QCOMPARE(s.BEEP_STATE, int16_t{0});
        for (const QString& field :
             {QStringLiteral("\"SYN_STATE\":3,"), QStringLiteral("\"GRAT_LEVEL\":7,"),
              QStringLiteral("\"BEEP_STATE\":0,"), QStringLiteral("\"LEFT_GAIN\":100,"),
              QStringLiteral("\"RIGHT_GAIN\":7,"), QStringLiteral("\"reached_line\":true}"),
              QStringLiteral("\"device\":\"%1\"").arg(QString::fromStdString(p.rig.PtyPath()))}) {
            QVERIFY2(state.out.contains(field), qPrintable(state.out));
        }

        // SAVE writes the memory the panel shows.
        QCOMPARE(RunCtl(p.rig.Folder(), {"save", "5"}).exit, 0);
        PanelState saved;
        p.rig.files().ReadRecord(telvis::MemoryFile(5), saved);
        QCOMPARE(saved, s);
    }

    // A command that comes while the operator holds an arrow waits for the release: its bytes
    // follow the hold's, never fall between them.
    void commandDuringAHoldWaitsForTheRelease() {
        ServedPanel p;
        auto& queue = p.queue();
        std::unique_ptr<Ctl> ctl;
        bool answered_during_hold = true;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!p.rig.program().panel().Holding()) return;
            if (!ctl) {
                ctl = std::make_unique<Ctl>(p.rig.Folder(), QStringList{"press", "SYN"});
            } else if (queue.Waiting() == 1) {
                answered_during_hold = ctl->Done();
                queue.Release(Origin::Browser, 7);
            }
        });
        watch.start();
        QTimer::singleShot(0, [&] {
            queue.Enqueue(Origin::Browser, telvis::Action::Pressed(telvis::Arrow::GRAT_UP_COM), {},
                          7);
        });
        QTRY_VERIFY_WITH_TIMEOUT(ctl && ctl->Done(), kBoundMs);
        watch.stop();
        QVERIFY(!answered_during_hold);
        QCOMPARE(ctl->Wait().exit, 0);
        const std::vector<int> line = p.rig.TakeLine();
        QVERIFY(line.size() >= 4);
        QCOMPARE((std::vector<int>(line.end() - 2, line.end())), (std::vector<int>{91, 78}));
        for (size_t i = 0; i + 2 < line.size(); i += 2) QCOMPARE(line[i], 100);  // prefix, value
    }

    // A browser's release wins over its press that has not begun; every viewer is told of the
    // steps of a hold as they happen, and of its end.
    void releaseWinsOverALatePressAndViewersSeeTheHold() {
        ServedPanel p;
        auto& queue = p.queue();
        std::vector<telvis::PanelView> seen;
        QObject::connect(&queue, &telvis::ui::OperationQueue::changed,
                         [&] { seen.push_back(queue.View()); });
        std::optional<telvis::Outcome> late;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!p.rig.program().panel().Holding()) return;
            if (!late) {
                late.emplace().ok = false;  // until the dropped press is answered
                queue.Enqueue(
                    Origin::Browser, telvis::Action::Pressed(telvis::Arrow::SHIFTUP_COM),
                    [&](const telvis::Outcome& o) { *late = o; }, 8);
                QCOMPARE(queue.Waiting(), 1);
                queue.Release(Origin::Browser, 8);
                QCOMPARE(queue.Waiting(), 0);
            } else if (p.rig.Line().size() >= 8 &&
                       std::any_of(seen.begin(), seen.end(), [&](const telvis::PanelView& v) {
                           return v.holding && v.state.GRAT_LEVEL < 128 &&
                                  v.state.GRAT_LEVEL > p.rig.program().panel().state.GRAT_LEVEL;
                       })) {
                // Released once the viewers have been told of its steps (a loaded machine may
                // make several between two ticks).
                queue.Release(Origin::Browser, 7);
            }
        });
        watch.start();
        QTimer::singleShot(0, [&] {
            queue.Enqueue(Origin::Browser, telvis::Action::Pressed(telvis::Arrow::GRAT_DWN_COM), {},
                          7);
        });
        QTRY_VERIFY_WITH_TIMEOUT(late && !queue.Busy(), kBoundMs);
        watch.stop();
        QVERIFY(late->ok);
        const std::vector<int> line = p.rig.TakeLine();
        for (size_t i = 0; i < line.size(); i += 2) QCOMPARE(line[i], 100);  // never 110
        const int16_t level = p.rig.program().panel().state.GRAT_LEVEL;
        QVERIFY(level < 128);
        QVERIFY(std::any_of(seen.begin(), seen.end(), [&](const telvis::PanelView& v) {
            return v.holding && v.state.GRAT_LEVEL < 128 && v.state.GRAT_LEVEL > level;
        }));
        QTRY_COMPARE_WITH_TIMEOUT(seen.back().state.GRAT_LEVEL, level, kBoundMs);
        QVERIFY(!seen.back().busy && !seen.back().holding);
    }

    // What an outside caller may have in the queue is bounded: a caller past its bound (or past
    // its origin's) is refused and its action never answered, while another caller is not; a
    // slot is free again once an action of the caller is dropped, or has ended.
    void waitingIsBoundedPerCallerAndOrigin() {
        ServedPanel p;
        auto& queue = p.queue();
        using telvis::Action;
        struct Case {
            Origin origin;
            bool one_client;      // all of a caller's actions share its client (a page's)
            std::string address;  // the caller counted by address, not by client (the API's)
            int taken;            // from one caller before the next is refused
            bool other_taken;     // whether another caller is taken then
        };
        const Case cases[] = {
            {Origin::Script, false, "", 32, false},      // 32 from all connections
            {Origin::Browser, true, "", 16, true},       // 16 per page
            {Origin::Api, false, "10.0.0.1", 16, true},  // 16 per address (and 32 from all)
            {Origin::Osc, false, "", 32, false},         // 32 from all senders
        };
        struct Seen {
            int taken = 0;
            bool other_taken = false;
            bool third_taken = false;  // a third caller, past the API's 32 from all
            bool taken_after_drop = false;
        };
        std::vector<Seen> seen(std::size(cases));
        int accepted = 0, answered = 0;  // the refused are never answered
        int clicks_run = 0;              // of the page whose actions run once the hold has ended
        bool refused_click = false;
        const Action press = Action::Pressed(telvis::Arrow::SHIFTUP_COM);
        const Action click = Action::Clicked(telvis::Control::SYN);
        bool filled = false;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!p.rig.program().panel().Holding() || filled) return;
            filled = true;
            const int before = queue.Waiting();
            for (size_t i = 0; i < std::size(cases); ++i) {
                const Case& c = cases[i];
                quint64 next_client = 100;
                std::vector<quint64> clients;
                auto enqueue = [&](quint64 client, const std::string& address) {
                    clients.push_back(client);
                    const quint64 id = queue.Enqueue(
                        c.origin, press, [&](const telvis::Outcome&) { ++answered; }, client,
                        address);
                    if (id != 0) ++accepted;
                    return id;
                };
                auto a = [&] { return c.one_client ? 100 : next_client++; };
                while (seen[i].taken <= 64 && enqueue(a(), c.address) != 0) ++seen[i].taken;
                seen[i].other_taken = enqueue(1000, c.address.empty() ? "" : "10.0.0.2") != 0;
                if (!c.address.empty()) {
                    while (enqueue(next_client++, "10.0.0.2") != 0) {
                    }
                    seen[i].third_taken = enqueue(next_client++, "10.0.0.3") != 0;
                }
                // A dropped press (its caller released it before it began) frees its slot.
                queue.Release(c.origin, c.one_client ? 100 : 101);
                seen[i].taken_after_drop = enqueue(a(), c.address) != 0;
                for (quint64 client : clients) queue.Release(c.origin, client);
            }
            if (queue.Waiting() != before) qWarning("presses left in the queue");
            for (int n = 0; n < 16; ++n) {
                queue.Enqueue(
                    Origin::Browser, click, [&](const telvis::Outcome&) { ++clicks_run; }, 200);
            }
            refused_click = queue.Enqueue(Origin::Browser, click, {}, 200) == 0;
            queue.Release(Origin::Window);
        });
        watch.start();
        QTimer::singleShot(0, [&] {
            queue.Enqueue(Origin::Window, Action::Pressed(telvis::Arrow::GRAT_DWN_COM));
        });
        QTRY_VERIFY_WITH_TIMEOUT(filled && !queue.Busy() && queue.Waiting() == 0, kBoundMs);
        watch.stop();
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            QCOMPARE(seen[i].taken, c.taken);
            QCOMPARE(seen[i].other_taken, c.other_taken);
            QVERIFY(!seen[i].third_taken);
            QVERIFY(seen[i].taken_after_drop);
        }
        QCOMPARE(answered, accepted);  // every press as it was dropped
        QVERIFY(refused_click);
        QCOMPARE(clicks_run, 16);
        // The actions that ended freed the page's slots.
        QVERIFY(queue.Enqueue(Origin::Browser, click, {}, 200) != 0);
        QTRY_VERIFY_WITH_TIMEOUT(!queue.Busy(), kBoundMs);
        p.rig.TakeLine();
    }

    // A script's hold streams the arrow's steps and ends after its time, or at once when the
    // script is stopped.
    void scriptsHoldEndsByItsTimeOrWithTheScript() {
        ServedPanel p;
        QCOMPARE(RunCtl(p.rig.Folder(), {"hold", "grat_dwn_com", "200"}).exit, 0);
        QVERIFY(!p.rig.program().panel().Holding());
        const std::vector<int> line = p.rig.TakeLine();
        QVERIFY(line.size() >= 4);
        QCOMPARE(line.size() % 2, 0u);
        for (size_t i = 0; i < line.size(); i += 2) QCOMPARE(line[i], 100);  // prefix, value

        // The hold loop runs our events, not our code: the script is stopped from a timer.
        Ctl held(p.rig.Folder(), {"hold", "SHIFTUP_COM", "10000"});
        QElapsedTimer stopped;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (stopped.isValid() || !p.rig.program().panel().Holding()) return;
            held.Kill();
            stopped.start();
        });
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(stopped.isValid() && !p.rig.program().panel().Holding(), kBoundMs);
        QVERIFY2(stopped.elapsed() < 5000, "the hold outlived its script");
    }

    // A script stopped in the middle of its steps (Ctrl+C, a killed script, a closed terminal),
    // and scripts racing each other's steps and recalls, leave the panel running and answering,
    // its levels as the instrument last got them. The line takes bytes at its own rate, so the
    // steps are still running when their script goes.
    void scriptsKilledMidStepLeaveThePanelAnswering() {
        ServedPanel p;
        QCOMPARE(RunCtl(p.rig.Folder(), {"save", "1"}).exit, 0);
        telvis::test::PacedFarEnd far(p.rig.HandOverLine());
        auto& queue = p.queue();
        auto running = [&] { return queue.Running() == Origin::Script; };
        for (int round = 0; round < 3; ++round) {
            Ctl killed(p.rig.Folder(), {"step", "PHASE_CW_COM", "255"});
            Ctl other(p.rig.Folder(), {"step", "GRAT_UP_COM", "40"});
            Ctl recall(p.rig.Folder(), {"recall", "1"});
            // The steps run the event loop between their bytes: the script is stopped from a
            // timer, inside them.
            bool stopped = false;
            QTimer watch;
            watch.setInterval(5);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (stopped || !running()) return;
                stopped = true;
                killed.Kill();
            });
            watch.start();
            QTRY_VERIFY_WITH_TIMEOUT(stopped, kBoundMs);
            QVERIFY(other.Wait().exit >= 0);
            QVERIFY(recall.Wait().exit >= 0);
            QVERIFY(telvis::test::WaitIdle(queue));
        }
        const Run state = RunCtl(p.rig.Folder(), {"state"});
        QCOMPARE(state.exit, 0);
        // The instrument's levels, as it decodes the line, are the panel's.
        telvis::instrument::Decoder instrument;
        instrument.Feed(telvis::test::Values(far.WaitQuiet()));
        const auto& levels = instrument.state().levels;
        const PanelState& shown = p.rig.program().panel().state;
        QCOMPARE(levels[telvis::instrument::kGraticule], std::optional<int>(shown.GRAT_LEVEL));
        QCOMPARE(levels[telvis::instrument::kPhase], std::optional<int>(shown.PHASE_LEVEL));
    }

    // A port that cannot be opened: the command fails with the box's title, the port, its
    // device and the reason, while the operator sees the usual box; the next command is not
    // held up by that box.
    void failingPortExitsOneWithTheReason() {
        ServedPanel p;
        QCOMPARE(RunCtl(p.rig.Folder(), {"port", "2"}).exit, 0);
        const Run run = RunCtl(p.rig.Folder(), {"press", "SYN"});
        QCOMPARE(run.exit, 1);
        // One line naming the port, its device and the system's reason.
        const QString absent = QString::fromStdString((p.rig.Folder() / "absent-com").string());
        QCOMPARE(run.err, QStringLiteral("telvis-ctl: SERIAL PORT ERROR: COM2 (%1): No such file "
                                         "or directory\n")
                              .arg(absent));
        QCOMPARE(p.rig.messages.size(), size_t{1});
        const Run state = RunCtl(p.rig.Folder(), {"state"});
        QVERIFY2(state.out.contains("\"reached_line\":false,\"failure\":{\"title\":\"SERIAL PORT "
                                    "ERROR\""),
                 qPrintable(state.out));
        // Steps end at their first failure; the level stays what the instrument was last told.
        const int16_t level = p.rig.program().panel().state.GRAT_LEVEL;
        const Run steps = RunCtl(p.rig.Folder(), {"step", "GRAT_UP_COM", "200"});
        QCOMPARE(steps.exit, 1);
        QCOMPARE(steps.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(steps.err.contains(QStringLiteral("COM2 (%1)").arg(absent)),
                 qPrintable(steps.err));
        QCOMPARE(p.rig.program().panel().state.GRAT_LEVEL, level);
        QCOMPARE(RunCtl(p.rig.Folder(), {"port", "1"}).exit, 0);
        QCOMPARE(RunCtl(p.rig.Folder(), {"press", "CALIB"}).exit, 0);
        QCOMPARE(p.rig.WaitLine(2), (std::vector<int>{93, 78}));
    }

    // No panel: 3 at once; a malformed command: 2 and one line saying what is wrong (with a
    // near name where there is one), before anything is asked.
    void noPanelAndMalformedCommands() {
        QTemporaryDir empty;
        const fs::path folder = empty.path().toStdString();
        struct Case {
            QStringList words;
            int exit;
            QString says = {};  // a part of the line
        };
        const Case cases[] = {
            {{"state"}, 3},
            {{"press", "NOPE"}, 2, "no control named NOPE (telvis-ctl controls lists the names)"},
            {{"step", "NOPE"}, 2, "no arrow named NOPE (telvis-ctl controls lists the names)"},
            {{"press", "SYNC"}, 2, "no control named SYNC; did you mean SYN?"},
            {{"press", "IN A/B"}, 2, "no control named IN A/B; did you mean IN_AB?"},
            {{"press", "TOP", "BOT"}, 2, "did you mean TOP_BTM?"},
            {{"step", "GRAT_UP_COM", ""}, 2, "an empty argument; usage: step ARROW [N]"},
            {{"press", " "}, 2, "an empty argument; usage: press NAME"},
            {{"state", ""}, 2, "an empty argument; state takes no argument"},
            {{"press", "cal"}, 2, "did you mean CALIB?"},
            {{"press", "FILTRE"}, 2, "did you mean FILTER?"},
            {{"step", "GRAT_UP_CM", "2"}, 2, "did you mean GRAT_UP_COM?"},
            {{"press"}, 2},
            {{"level", "phase", "256"}, 2},
            {{"gain", "left", "255"}, 2},
            {{"recall", "9"}, 2},
            {{"port", "0"}, 2},
            {{"beep", "maybe"}, 2},
            {{"step", "GRAT_UP_COM", "256"}, 2, "step ARROW [N], N from 1 to 255"},
            {{"step"}, 2},
            {{"frobnicate"}, 2},
            {{"stpe", "GRAT_UP_COM"}, 2, "unknown request stpe; did you mean step?"},
            {{}, 2},
        };
        for (const Case& c : cases) {
            const Run run = RunCtl(folder, c.words);
            QCOMPARE(run.exit, c.exit);
            QCOMPARE(run.out, QString());
            QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
            QVERIFY2(run.err.contains(c.says), qPrintable(run.err));
        }
        const Run controls = RunCtl(folder, {"controls"});
        QCOMPARE(controls.exit, 0);
        QVERIFY(controls.out.contains(
            QRegularExpression("^SYN +SYNC$", QRegularExpression::MultilineOption)));
        QVERIFY(controls.out.contains(QRegularExpression(
            "^GRAT_UP_COM +\\(arrow, for hold and step\\)$", QRegularExpression::MultilineOption)));
        QCOMPARE(controls.out.count('\n'), 25 + 12);
    }

    // Garbage, a 1 MB line and a silent connection: each is answered or dropped, the socket
    // stays the user's alone, and the window and the scripts still get through meanwhile.
    void hostileClientsLeaveTheWindowAnswering() {
        ServedPanel p;
        struct stat st {};
        QCOMPARE(::stat(p.server.path().c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);

        RawClient silent(p.server.path());
        QVERIFY(silent.connected());

        struct Case {
            QByteArray sent;
            QByteArray answer;
        };
        const Case cases[] = {
            {"\x01\xff garbage\n", "error unknown request"},
            {QByteArray(1 << 20, 'x'), "error request line too long"},
            {"press SYN" + QByteArray(300, ' ') + "\n", "error request line too long"},
        };
        for (const Case& c : cases) {
            RawClient client(p.server.path());
            QVERIFY(client.connected());
            client.Send(c.sent);
            const QByteArray answer = client.ReadToEnd();  // the panel has closed it
            QVERIFY2(answer.startsWith(c.answer), answer.constData());
        }
        // Connections dropped for their garbage free their places: more of them than the panel
        // takes at once leave room for a script.
        for (int i = 0; i < telvis::ui::ControlServer::kMaxConnections + 4; ++i) {
            RawClient client(p.server.path());
            client.Send("?\n");
            QVERIFY(client.ReadToEnd().startsWith("error"));
        }
        // The window still answers the operator, and a script still gets its answer.
        QTest::mouseClick(p.rig.program().form().findChild<QPushButton*>("SYN"), Qt::LeftButton);
        QCOMPARE(p.rig.WaitLine(2), (std::vector<int>{91, 78}));
        QCOMPARE(RunCtl(p.rig.Folder(), {"state"}).exit, 0);
        QCOMPARE(p.rig.TakeLine(), std::vector<int>{});
        // The silent one is dropped once its time is up, unanswered.
        QCOMPARE(silent.ReadToEnd(), QByteArray());
    }

    // The real program on a new folder, nobody having chosen COM1's device (its default, given
    // as the default is, a pseudo-terminal): scripts during the first-run question are not run,
    // and are told why; Cancel (SIGTERM closes the question as Cancel) sends nothing, closing
    // sends nothing, and the next start asks again.
    void scriptsWaitForTheOperatorsFirstAnswer() {
        telvis::test::Pty pty;
        QTemporaryDir dir;
        const fs::path folder = dir.filePath(QStringLiteral("new")).toStdString();
        const QProcessEnvironment env = NobodyChoseCom1(dir, pty);
        for (int start = 0; start < 2; ++start) {
            QProcess panel;
            panel.setProcessEnvironment(env);
            panel.start(QStringLiteral(TELVIS_PROGRAM),
                        {QStringLiteral("--data-dir"), QString::fromStdString(folder.string())});
            QVERIFY(panel.waitForStarted(kBoundMs));
            // Two scripts at once, as `telvis-ctl port 2; telvis-ctl press SYN` would come.
            Run port, pressed;
            QElapsedTimer clock;
            clock.start();
            do {  // until the panel listens for both (3: not yet)
                Ctl to_com2(folder, {"port", "2"});
                Ctl press(folder, {"press", "SYN"});
                port = to_com2.Wait();
                pressed = press.Wait();
            } while ((port.exit == 3 || pressed.exit == 3) && clock.elapsed() < kBoundMs);
            QCOMPARE(pressed.exit, 1);
            QVERIFY2(pressed.err.contains("NOT DONE: the panel is waiting for the operator "
                                          "to choose the device"),
                     qPrintable(pressed.err));
            QCOMPARE(port.exit, 1);
            QVERIFY2(port.err.contains("waiting for the operator to choose the device"),
                     qPrintable(port.err));
            panel.terminate();
            QVERIFY(panel.waitForFinished(kBoundMs));
            QCOMPARE(panel.exitCode(), 0);
            QVERIFY(pty.ReadUntilQuiet().empty());  // not the start-up, not the closing 78s
        }
        telvis::PanelState written;
        telvis::RecordFiles(folder).ReadRecord(telvis::kSettingsFile, written);
        QCOMPARE(written.PORT_NUMBER, int16_t{1});  // `port 2` never ran
    }

    // Headless, nobody can be asked: with no device chosen for COM1 the panel says so on
    // stderr, sends nothing, refuses a script's click for want of a device, and sends no
    // closing bytes at SIGTERM.
    void headlessWithNoDeviceChosenSendsNothing() {
        telvis::test::Pty pty;
        QTemporaryDir dir;
        const fs::path folder = dir.filePath(QStringLiteral("new")).toStdString();
        const QProcessEnvironment env = NobodyChoseCom1(dir, pty);
        QProcess panel;
        panel.setProcessEnvironment(env);
        panel.start(QStringLiteral(TELVIS_PROGRAM),
                    {QStringLiteral("--headless"), QStringLiteral("--listen"),
                     QStringLiteral("127.0.0.1:0"), QStringLiteral("--data-dir"),
                     QString::fromStdString(folder.string())});
        QVERIFY(panel.waitForStarted(kBoundMs));
        const Run click = RunCtlOnceListening(folder, {"press", "SYN"});
        QCOMPARE(click.exit, 1);
        QVERIFY2(click.err.contains("NO DEVICE CHOSEN: COM1 has no device yet"),
                 qPrintable(click.err));
        panel.terminate();
        QVERIFY(panel.waitForFinished(kBoundMs));
        QCOMPARE(panel.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(panel.readAllStandardError());
        QVERIFY2(err.contains("telvis: COM1 has no device chosen: nothing was sent"),
                 qPrintable(err));
        QVERIFY(pty.ReadUntilQuiet().empty());
    }

    // A box of the operator's, left unanswered, holds no script for ever: each request is
    // answered within its bound that the panel waits for the operator (1), also past the most
    // requests that may wait (never 2, the status of a malformed command).
    void anUnansweredBoxOfTheOperatorsHoldsNoScriptForEver() {
        QTemporaryDir dir;
        const fs::path folder = dir.path().toStdString();
        QProcess panel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        panel.setProcessEnvironment(env);
        // A device that is not there: the start-up's failure box waits for the operator.
        panel.start(QStringLiteral(TELVIS_PROGRAM),
                    {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--port"),
                     QStringLiteral("1=") + dir.filePath(QStringLiteral("absent"))});
        QVERIFY(panel.waitForStarted(kBoundMs));
        const Run first = RunCtlOnceListening(folder, {"press", "SYN"});
        QCOMPARE(first.exit, 1);
        QVERIFY2(first.err.contains("NOT DONE: the panel is waiting for the operator"),
                 qPrintable(first.err));
        // Three waves of scripts that give up after a second: more than 32 may wait at once,
        // as many as once made the 33rd a malformed command.
        for (int wave = 0; wave < 3; ++wave) {
            std::vector<std::unique_ptr<Ctl>> scripts;
            for (int i = 0; i < 12; ++i) {
                scripts.push_back(
                    std::make_unique<Ctl>(folder, QStringList{"--timeout", "1", "press", "SYN"}));
            }
            for (auto& script : scripts) {
                const Run run = script->Wait();
                QCOMPARE(run.exit, 1);
                QVERIFY2(run.err.contains("the panel is waiting for the operator") ||
                             run.err.contains("no answer within 1 s"),
                         qPrintable(run.err));
            }
        }
        panel.terminate();  // the box goes as if OK were pressed
        QVERIFY(panel.waitForFinished(kBoundMs));
        QCOMPARE(panel.exitCode(), 0);
    }

    // A client that pipelines requests and reads no answer is no longer read once its answers
    // pile up, and is let go when its time is up; one that trickles a request is let go too.
    void unreadAnswersAndTricklesAreBounded() {
        ServedPanel p;
        QByteArray requests;
        for (int i = 0; i < 4096; ++i) requests += "state\n";
        RawClient flood(p.server.path());
        QVERIFY(flood.SendUnread(requests, 1000) > 0);
        // The answers fill the socket and then the bound: from then on the panel takes nothing
        // more of this client (before, it went on reading and answering into memory).
        QCOMPARE(flood.SendUnread(requests, 2000), 0);
        QVERIFY(flood.WaitHungUp());

        RawClient trickle(p.server.path());
        const QByteArray slow = "state" + QByteArray(60, ' ');
        qsizetype given = 0;
        for (; given < slow.size(); ++given) {
            trickle.Send(slow.mid(given, 1));
            QTest::qWait(250);
            if (trickle.HungUp()) break;
        }
        QVERIFY2(given < slow.size(), "a trickled request held its place past its time");
        QCOMPARE(trickle.ReadToEnd(), QByteArray());

        QCOMPARE(RunCtl(p.rig.Folder(), {"state"}).exit, 0);
    }

    // The setup is kept current while the panel runs: a level set and a press, once settled,
    // are in the settings record without any shut-down, so that a panel killed outright (a
    // crash, kill -9, a power cut) sends them at its next start.
    void aSettledSetupSurvivesAKill() {
        RealPanel real;
        const size_t gain_bytes = 4;
        auto start = [&](QProcess& panel, const PanelState& sent) {
            const std::vector<uint8_t> line = real.Start(panel, FullState(sent).size());
            QCOMPARE(std::vector<int>(line.begin() + std::min(line.size(), gain_bytes), line.end()),
                     FullState(sent));
            QTRY_COMPARE_WITH_TIMEOUT(RunCtl(real.folder, {"state"}).exit, 0, kBoundMs);
        };
        QProcess first;
        start(first, ExampleState());
        QCOMPARE(RunCtl(real.folder, {"level", "graticule", "200"}).exit, 0);
        QCOMPARE(RunCtl(real.folder, {"press", "SYN"}).exit, 0);
        PanelState changed = ExampleState();
        changed.GRAT_LEVEL = 200;
        changed.SYN_STATE = static_cast<int16_t>(changed.SYN_STATE % 3 + 1);
        telvis::RecordFiles files(real.folder);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                PanelState on_disk;
                try {
                    files.ReadRecord(telvis::kSettingsFile, on_disk);
                } catch (const std::exception&) {
                    return false;
                }
                return on_disk == changed;
            }(),
            kBoundMs);
        first.kill();  // SIGKILL: nothing of the shut-down runs
        QVERIFY(first.waitForFinished(kBoundMs));
        real.pty.ReadUntilQuiet();
        QProcess next;
        start(next, changed);
        next.terminate();
        QVERIFY(next.waitForFinished(kBoundMs));
    }

    // A second start on a held folder sends nothing, raises the first and exits 0; a panel
    // that was killed does not keep the next start out.
    void onePanelPerDataFolder() {
        RealPanel real;
        telvis::test::Pty& pty = real.pty;
        const fs::path& folder = real.folder;
        const QStringList args = real.Args();
        auto start = [&](QProcess& panel) {
            // Up when its start-up has gone out and it answers a script.
            QVERIFY(real.Start(panel, FullState(ExampleState()).size()).size() ==
                    4 + FullState(ExampleState()).size());
            QTRY_COMPARE_WITH_TIMEOUT(RunCtl(folder, {"state"}).exit, 0, kBoundMs);
        };
        QProcess first;
        start(first);

        QProcess second;
        second.start(QStringLiteral(TELVIS_PROGRAM), args);
        QVERIFY(second.waitForFinished(kBoundMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QString said = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("telvis: the panel already running on %1 (process "
                                              "%2) was brought to the front")
                                   .arg(real.dir.path())
                                   .arg(first.processId())),
                 qPrintable(said));
        QVERIFY(pty.ReadUntilQuiet().empty());  // no byte from the second
        QCOMPARE(first.state(), QProcess::Running);

        first.kill();
        QVERIFY(first.waitForFinished(kBoundMs));
        QVERIFY(fs::exists(folder / telvis::ui::FolderClaim::kLockFile));  // left behind
        QProcess next;
        start(next);
        next.terminate();
        QVERIFY(next.waitForFinished(kBoundMs));
        QCOMPARE(next.exitCode(), 0);
        QVERIFY(!fs::exists(folder / telvis::ui::FolderClaim::kLockFile));
    }
};

QTEST_MAIN(CtlTest)
#include "ctl_test.moc"
