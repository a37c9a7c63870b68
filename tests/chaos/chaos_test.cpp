// Every way into the panel at once, in a seeded random mix: the window's own buttons, arrows
// (held with the mouse, held with a key) and menus, on real widgets offscreen; pages on their
// WebSockets; calls of the HTTP API; OSC datagrams; and telvis-ctl runs. Callers are killed
// (SIGKILL, SIGINT), pages and API callers leave, at random moments, in the middle of holds,
// steps and recalls too. The far end takes the line's bytes at 960 a second and decodes them
// with the instrument's own decoder. At the end the panel still answers on every way in, and
// what the instrument was told is what the panel shows: every mode, level and gain.
//
// The seed is printed first (and again with any failure); TELVIS_CHAOS_SEED=N runs the same
// mix of actions, pauses and kill moments again. TELVIS_CHAOS_SECONDS=N makes the random phase
// last N seconds, for a soak (the suite's run lasts kDefaultSeconds).
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "face/panel_layout.h"
#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "osc/osc_message.h"
#include "osc/osc_server.h"
#include "protocol/command_decoder.h"
#include "protocol/request.h"
#include "remote/channel.h"
#include "run/control_server.h"
#include "run/operation_queue.h"
#include "storage/record_files.h"
#include "support/paced_far_end.h"
#include "support/pty.h"
#include "ui/arrow_button.h"
#include "ui/program.h"
#include "ui/side_windows.h"
#include "web/access_token.h"
#include "web/web_panel.h"

using namespace telvis;
using Clock = std::chrono::steady_clock;
using telvis::test::PacedFarEnd;

#ifdef __SANITIZE_ADDRESS__
// Memory freed is filled, not only fenced off: Qt's own code is not instrumented, and an object
// of Qt's deleted under its own signal would otherwise be read on unnoticed, its old contents
// still in place. Filled, the read goes astray at once and the sanitizer reports where.
extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=4096";
}
#endif

namespace {

constexpr int kDefaultSeconds = 45;
// How many callers of each kind may be at it at once: enough to keep the queue full, few enough
// for the listener's bound per address (all of them come from 127.0.0.1).
constexpr int kMaxCtl = 8;
constexpr int kMaxPages = 5;
constexpr int kMaxApiCalls = 10;
// Actions waiting in the queue past which the run adds none until some have run.
constexpr int kMaxWaiting = 12;

uint64_t SeedFromEnvironment() {
    bool ok = false;
    const qulonglong given = qEnvironmentVariable("TELVIS_CHAOS_SEED").toULongLong(&ok);
    if (ok) return given;
    return std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32);
}

int SecondsFromEnvironment() {
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("TELVIS_CHAOS_SECONDS", &ok);
    return ok && given > 0 ? given : kDefaultSeconds;
}

// Every draw of the run comes from here, in the order the run makes them.
class Dice {
public:
    explicit Dice(uint64_t seed) : rng_(seed) {}
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& from) {
        return from[static_cast<size_t>(Below(static_cast<int>(from.size())))];
    }
    // A pause between the run's own actions. The run goes in stretches: busy ones, whose
    // actions pile up in the queue behind each other, and calm ones, whose actions mostly find
    // the panel idle and start at once, while their callers may still go.
    int Pause() {
        if (--stretch_ <= 0) {
            calm_ = Chance(35);
            stretch_ = calm_ ? Between(2, 8) : Between(10, 80);
        }
        if (calm_) return Between(100, 900);
        const int kind = Below(100);
        if (kind < 40) return Between(0, 2);
        if (kind < 85) return Between(3, 40);
        return Between(40, 300);
    }
    // A moment for a kill, a leave or a release: at once, soon, or well into an operation.
    int Moment() {
        const int kind = Below(100);
        if (kind < 15) return Between(0, 5);
        if (kind < 60) return Between(5, 150);
        return Between(150, 1200);
    }
    int LevelValue() { return Chance(25) ? Pick(std::vector<int>{0, 1, 254, 255}) : Below(256); }
    int GainValue() { return Chance(20) ? Pick(std::vector<int>{0, 1, 253, 254}) : Below(255); }
    // COM1..COM3 all lead to the one far end; COM4's device does not exist (every send there
    // fails and leaves the state as it was).
    int PortNumber() { return Chance(12) ? 4 : Between(1, 3); }

private:
    std::mt19937_64 rng_;
    bool calm_ = false;
    int stretch_ = 0;  // pauses left in this stretch
};

// A valid setup of the panel, for the settings record and the memories.
PanelState RandomState(Dice& d, int port) {
    PanelState s;
    s.GRAT_LEVEL = static_cast<int16_t>(d.LevelValue());
    s.SHIFT_LEVEL = static_cast<int16_t>(d.LevelValue());
    s.PHASE_LEVEL = static_cast<int16_t>(d.LevelValue());
    s.PORT_NUMBER = static_cast<int16_t>(port);
    s.BEEP_STATE = static_cast<int16_t>(d.Below(2));
    auto one_of = [&](int count) { return static_cast<int16_t>(d.Between(1, count)); };
    s.SYN_STATE = one_of(3);
    s.CALIB_STATE = one_of(2);
    s.FORMAT_SELECT = one_of(2);
    s.WFM_VECT_STATE = one_of(3);
    s.TOP_BTM_STATE = one_of(2);
    s.HALF_STATE = one_of(2);
    s.MIX_STATE = one_of(3);
    s.FILTER_STATE = one_of(3);
    s.VERT_GAIN_STATE = one_of(2);
    s.SWEEP_STATE = one_of(6);
    s.PHASE_GAIN_STATE = one_of(3);
    s.PERSISTANCE_STATE = one_of(3);
    s.PPM_VU_STATE = one_of(2);
    s.PAL_SW_STATE = one_of(2);
    s.AUDIO_STATE = one_of(2);
    s.ON_OFF_STATE = one_of(2);
    s.IN_AB_STATE = one_of(2);
    return s;
}

std::vector<std::string> ControlWords() {
    std::vector<std::string> names;
    for (const ControlName& c : ControlNames()) names.emplace_back(c.name);
    return names;
}

std::vector<std::string> ArrowWords() {
    std::vector<std::string> names;
    for (const ArrowName& a : ArrowNames()) names.emplace_back(a.name);
    return names;
}

// The page's names of its buttons and arrows (the layout's), and of the menu items it may use.
std::vector<std::string> PageParts(face::PartKind kind) {
    std::vector<std::string> names;
    for (auto parts : {face::PanelParts(), face::CalibrationParts()}) {
        for (const face::LayoutPart& part : parts) {
            if (part.kind == kind) names.emplace_back(part.name);
        }
    }
    return names;
}

std::vector<std::string> PageMenuItems() {
    std::vector<std::string> names;
    for (const face::LayoutMenu& entry : face::MenuEntries()) {
        if (web::MenuAction(entry.name)) names.push_back(entry.name);
    }
    return names;
}

// One request of the grammar every remote way in shares, as its words.
std::vector<std::string> RandomRequest(Dice& d) {
    static const std::vector<std::string> controls = ControlWords();
    static const std::vector<std::string> arrows = ArrowWords();
    const int kind = d.Below(100);
    if (kind < 18) return {"press", d.Pick(controls)};
    if (kind < 24) {
        // A control that keeps a state, or the sweep, set to one of its states.
        static const std::vector<const ControlName*> stateful = [] {
            std::vector<const ControlName*> found;
            for (const ControlName& c : ControlNames()) {
                if (c.states > 0) found.push_back(&c);
            }
            return found;
        }();
        if (d.Chance(15)) return {"set", kSweepName, std::to_string(d.Between(1, kSweepStates))};
        const ControlName* c = d.Pick(stateful);
        return {"set", c->name, std::to_string(d.Between(1, c->states))};
    }
    if (kind < 40) {
        // Long runs of steps too, for callers to be killed in the middle of one.
        const int n = d.Chance(40) ? d.Between(100, kMaxSteps) : d.Between(1, 40);
        return {"step", d.Pick(arrows), std::to_string(n)};
    }
    if (kind < 52) return {"hold", d.Pick(arrows), std::to_string(d.Between(1, 1500))};
    if (kind < 62) return {"recall", std::to_string(d.Between(1, 8))};
    if (kind < 68) return {"save", std::to_string(d.Between(1, 7))};
    if (kind < 78) {
        static const std::vector<std::string> levels = {"graticule", "vertical", "phase"};
        return {"level", d.Pick(levels), std::to_string(d.LevelValue())};
    }
    if (kind < 84) {
        return {"gain", d.Chance(50) ? "left" : "right", std::to_string(d.GainValue())};
    }
    if (kind < 90) return {"port", std::to_string(d.PortNumber())};
    if (kind < 94) return {"beep", d.Chance(50) ? "on" : "off"};
    return {"state"};
}

// The instrument's name of a position where the panel's words for it differ.
QString InstrumentWord(const QString& key, const QString& shown) {
    if (key == QLatin1String("VERT_GAIN") && shown == QLatin1String("1.0")) return "X1";
    return shown;
}

// How what the instrument was told differs from what the panel shows in its `state`: every
// mode (the format by the group the panel selected), level and gain. Empty when they agree.
QStringList Differences(const QJsonObject& state, const instrument::Decoder& decoder) {
    QStringList differ;
    auto compare = [&](const QString& what, const QString& panel, const QString& instrument) {
        if (panel != instrument) {
            differ << QStringLiteral("%1: the panel shows %2, the instrument has %3")
                          .arg(what, panel, instrument);
        }
    };
    const instrument::InstrumentState& told = decoder.state();
    if (decoder.AwaitingValue()) differ << QStringLiteral("a level's value never came");
    if (told.unknown != 0)
        differ << QStringLiteral("%1 bytes that are no command").arg(told.unknown);
    if (state.isEmpty()) differ << QStringLiteral("no state");
    const std::pair<const char*, instrument::Setting> modes[] = {
        {"SYN", instrument::kSync},
        {"CALIB", instrument::kCal},
        {"MIX", instrument::kMix},
        {"IN_AB", instrument::kInput},
        {"FILTER", instrument::kFilter},
        {"VERT_GAIN", instrument::kVertGain},
        {"SWEEP", instrument::kSweep},
        {"ON_OFF_COM", instrument::kDisplay},
        {"PHASE_GAIN", instrument::kPhaseGain},
        {"PERSISTANCE", instrument::kPersistence},
        {"PPM_VU", instrument::kMeter},
        {"PAL_SW", instrument::kPalSw},
        {"AUDIO", instrument::kAudio},
    };
    for (const auto& [name, setting] : modes) {
        const QString key = QLatin1String(name);
        compare(key, InstrumentWord(key, state.value(key).toString()),
                QString::fromStdString(told.settings[setting]));
    }
    // The format box shows one of two groups: the one the panel last selected.
    const QString format = state.value(QLatin1String("FORMAT")).toString();
    compare(QStringLiteral("FORMAT"), state.value(format).toString(),
            QString::fromStdString(told.settings[instrument::kFormat]));
    // The size shows in no box, and a transmission sends it only with top/bottom selected: the
    // instrument keeps a size the panel's record may since have changed unsent. It is not
    // compared.
    const std::pair<const char*, instrument::Level> levels[] = {
        {"GRAT_LEVEL", instrument::kGraticule},
        {"SHIFT_LEVEL", instrument::kVerticalPosition},
        {"PHASE_LEVEL", instrument::kPhase}};
    for (const auto& [key, level] : levels) {
        compare(QLatin1String(key), QString::number(state.value(QLatin1String(key)).toInt()),
                told.levels[level] ? QString::number(*told.levels[level]) : "nothing");
    }
    // A gain goes halved in the low 7 bits (the left one's bit 7 is the input of its time).
    const std::pair<const char*, instrument::Level> gains[] = {
        {"LEFT_GAIN", instrument::kLeftGain}, {"RIGHT_GAIN", instrument::kRightGain}};
    for (const auto& [key, level] : gains) {
        const QJsonValue gain = state.value(QLatin1String(key));
        compare(QLatin1String(key),
                gain.isNull() ? "nothing" : QString::number(HalfToEven(gain.toInt())),
                told.levels[level] ? QString::number(*told.levels[level] & 0x7F) : "nothing");
    }
    return differ;
}

}  // namespace

class ChaosTest : public QObject {
    Q_OBJECT

    // --- the panel, as the program wires it, on a pseudo-terminal whose far end is paced
    QTemporaryDir dir_;
    test::Pty pty_;
    std::unique_ptr<test::PacedFarEnd> far_;
    PortMap map_;
    std::shared_ptr<NetSession> session_ = std::make_shared<NetSession>();
    std::unique_ptr<PosixPortControl> port_;
    std::unique_ptr<PosixRawDevice> raw_;
    std::unique_ptr<ui::Program> program_;
    std::unique_ptr<web::WebPanel> web_;
    std::unique_ptr<osc::OscServer> osc_;
    std::unique_ptr<ui::ControlServer> control_;
    QByteArray token_;
    int reports_ = 0;  // failure reports the panel gave (COM4's absent device)

    // --- the run
    uint64_t seed_ = 0;
    int seconds_ = kDefaultSeconds;
    std::unique_ptr<Dice> dice_;
    Clock::time_point end_;
    bool winding_down_ = false;
    std::map<std::string, int> done_;  // what the run did, for its summary

    std::vector<QPushButton*> buttons_;
    std::vector<ui::ArrowButton*> arrows_;
    std::vector<QAction*> menu_;
    QAction* calibrate_ = nullptr;  // CAL AUDIO
    std::set<ui::ArrowButton*> mouse_held_;
    std::map<ui::ArrowButton*, int> key_held_;  // the key each holds down

    int ctl_running_ = 0;
    int api_in_flight_ = 0;
    std::map<int, int> api_status_;  // answers by status
    struct Page {
        QPointer<QWebSocket> socket;
        qint64 next_id = 1;
        qint64 held = 0;  // the press not yet released, 0: none
    };
    std::map<int, Page> pages_;
    int next_page_ = 1;
    QUdpSocket osc_sender_;

    // The instrument: fed each byte that reached the far end, once.
    instrument::Decoder decoder_;
    size_t decoded_ = 0;
    int checkpoints_ = 0;
    QString first_difference_;  // at a lull of the run

    QString Seed() const {
        return QStringLiteral("chaos seed %1 (TELVIS_CHAOS_SEED=%1 repeats it)").arg(seed_);
    }

    void Did(const char* what) { ++done_[what]; }

    // Runs the event loop until `done` or the bound; returns done().
    static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
        QElapsedTimer clock;
        clock.start();
        QTimer beat;  // wakes the loop to look at `done`
        beat.start(5);
        while (!done() && clock.elapsed() < bound.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return done();
    }

    // The bytes the panel counts as gone to the far end's device.
    uint64_t SentToLine() const {
        uint64_t sent = 0;
        for (const auto& [device, count] : program_->panel().LineCounts()) {
            if (device == pty_.slave_path()) sent += count.bytes;
        }
        return sent;
    }

    bool QueueIdle() {
        ui::OperationQueue& queue = program_->queue();
        return !queue.Busy() && queue.Waiting() == 0 && !program_->panel().Holding();
    }

    bool LineCaughtUp() {
        int waiting = 0;
        ::ioctl(pty_.master(), FIONREAD, &waiting);
        return waiting == 0 && far_->Bytes().size() >= SentToLine();
    }

    // --- the window: buttons, arrows held by the mouse or by a key, menus

    void WindowAction() {
        Dice& d = *dice_;
        const int kind = d.Below(100);
        if (kind < 40) {
            Did("window click");
            QTest::mouseClick(d.Pick(buttons_), Qt::LeftButton);
        } else if (kind < 58) {
            MouseHold(d.Pick(arrows_));
        } else if (kind < 73) {
            KeyHold(d.Pick(arrows_));
        } else if (kind < 88) {
            Did("window menu");
            d.Pick(menu_)->trigger();
        } else {
            CalibrationAction();
        }
    }

    // CAL AUDIO: opened from its menu item, its gain arrows held or stepped, closed (which keeps
    // the gains and sends its closing byte).
    void CalibrationAction() {
        Dice& d = *dice_;
        ui::FORM3* calibration = program_->form().CalibrationWindow();
        if (!calibration || !calibration->isVisible()) {
            Did("calibration opened");
            calibrate_->trigger();
            return;
        }
        std::vector<ui::ArrowButton*> gains;
        for (QWidget* w : calibration->findChildren<QWidget*>()) {
            if (auto* a = dynamic_cast<ui::ArrowButton*>(w)) gains.push_back(a);
        }
        const int kind = d.Below(100);
        if (kind < 55) {
            MouseHold(d.Pick(gains));
        } else if (kind < 80) {
            KeyHold(d.Pick(gains));
        } else {
            Did("calibration closed");
            calibration->close();
        }
    }

    void MouseHold(ui::ArrowButton* arrow) {
        Dice& d = *dice_;
        if (mouse_held_.count(arrow)) return;
        Did("window mouse hold");
        mouse_held_.insert(arrow);
        // The release is timed before the press: a press that runs its hold at once returns
        // only when the hold ends.
        QTimer::singleShot(d.Moment(), arrow, [this, arrow] { MouseRelease(arrow); });
        QTest::mousePress(arrow, d.Chance(80) ? Qt::LeftButton : Qt::RightButton);
    }

    void KeyHold(ui::ArrowButton* arrow) {
        Dice& d = *dice_;
        if (key_held_.count(arrow)) return;
        Did("window key hold");
        int key = Qt::Key_Space;
        if (d.Chance(70)) {
            switch (arrow->direction()) {
                case ui::ArrowButton::Direction::Up:
                    key = Qt::Key_Up;
                    break;
                case ui::ArrowButton::Direction::Down:
                    key = Qt::Key_Down;
                    break;
                case ui::ArrowButton::Direction::Left:
                    key = Qt::Key_Left;
                    break;
                case ui::ArrowButton::Direction::Right:
                    key = Qt::Key_Right;
                    break;
            }
        }
        key_held_[arrow] = key;
        const int release = d.Moment() + d.Between(0, 600);
        // A keyboard that repeats starts the hold at its first repeat, before the arrow's own
        // delay would.
        if (d.Chance(50)) {
            QTimer::singleShot(d.Between(0, release), arrow, [this, arrow, key] {
                if (!key_held_.count(arrow)) return;
                QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
                QApplication::sendEvent(arrow, &repeat);
            });
        }
        QTimer::singleShot(release, arrow, [this, arrow] { KeyRelease(arrow); });
        QTest::keyPress(arrow, static_cast<Qt::Key>(key));
    }

    void MouseRelease(ui::ArrowButton* arrow) {
        if (!mouse_held_.erase(arrow)) return;
        QTest::mouseRelease(arrow, Qt::LeftButton);
    }

    void KeyRelease(ui::ArrowButton* arrow) {
        const auto found = key_held_.find(arrow);
        if (found == key_held_.end()) return;
        const int key = found->second;
        key_held_.erase(found);
        QTest::keyRelease(arrow, static_cast<Qt::Key>(key));
    }

    // --- telvis-ctl, killed or interrupted at random moments

    void CtlAction() {
        if (ctl_running_ >= kMaxCtl) return;
        Dice& d = *dice_;
        QStringList words{QStringLiteral("--data-dir"), dir_.path()};
        for (const std::string& w : RandomRequest(d)) words << QString::fromStdString(w);
        auto* process = new QProcess(this);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        ++ctl_running_;
        connect(process, &QProcess::finished, this, [this, process] {
            --ctl_running_;
            process->deleteLater();
        });
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart) return;
            Did("telvis-ctl that did not start");
            --ctl_running_;
            process->deleteLater();
        });
        const int fate = d.Below(100);
        const int moment = d.Moment();
        Did(fate < 50 ? "telvis-ctl" : fate < 75 ? "telvis-ctl killed" : "telvis-ctl interrupted");
        process->start(QStringLiteral(TELVIS_CTL), words);
        if (fate >= 50) {
            const int signal = fate < 75 ? SIGKILL : SIGINT;
            QTimer::singleShot(moment, process, [process, signal] {
                if (process->state() == QProcess::Running) ::kill(process->processId(), signal);
            });
        }
    }

    // --- pages: their WebSockets, as the page's script speaks on them

    void PageAction() {
        Dice& d = *dice_;
        std::vector<int> open;
        for (const auto& [number, page] : pages_) {
            if (page.socket && page.socket->state() == QAbstractSocket::ConnectedState)
                open.push_back(number);
        }
        if (open.empty() || (static_cast<int>(pages_.size()) < kMaxPages && d.Chance(10))) {
            OpenPage();
            return;
        }
        const int number = d.Pick(open);
        Page& page = pages_.at(number);
        static const std::vector<std::string> buttons = PageParts(face::PartKind::Button);
        static const std::vector<std::string> arrows = PageParts(face::PartKind::Arrow);
        static const std::vector<std::string> items = PageMenuItems();
        const int kind = d.Below(100);
        QJsonObject m;
        if (kind < 40) {
            m = {{"op", "click"}, {"name", QString::fromStdString(d.Pick(buttons))}};
        } else if (kind < 65) {
            if (page.held) return;
            const qint64 id = page.next_id++;
            page.held = id;
            m = {{"op", "press"}, {"name", QString::fromStdString(d.Pick(arrows))}, {"id", id}};
            // Released, or gone with its hold, or closed with it.
            const int fate = d.Below(100);
            QTimer::singleShot(d.Moment(), page.socket, [this, number, id, fate] {
                auto found = pages_.find(number);
                if (found == pages_.end() || !found->second.socket) return;
                if (fate < 75) {
                    PageRelease(found->second, id);
                } else if (fate < 90) {
                    Did("page gone while holding");
                    found->second.socket->abort();
                } else {
                    Did("page closed while holding");
                    found->second.socket->close();
                }
            });
        } else if (kind < 80) {
            m = {{"op", "tap"}, {"name", QString::fromStdString(d.Pick(arrows))}};
        } else if (kind < 92) {
            m = {{"op", "menu"}, {"name", QString::fromStdString(d.Pick(items))}};
        } else if (kind < 94) {
            m = {{"op", "help"}};
        } else if (kind < 95) {
            m = {{"op", "close-calibration"}};
        } else if (kind < 98) {
            Did("page closed");
            page.socket->close();
            return;
        } else {
            Did("page gone");
            page.socket->abort();
            return;
        }
        Did("page message");
        page.socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
    }

    void PageRelease(Page& page, qint64 id) {
        if (page.held != id) return;
        page.held = 0;
        const QJsonObject m{{"op", "release"}, {"id", id}};
        page.socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
    }

    void OpenPage() {
        if (static_cast<int>(pages_.size()) >= kMaxPages) return;
        Did("page opened");
        const quint16 port = web_->server().Port();
        auto* socket = new QWebSocket(QStringLiteral("http://127.0.0.1:%1").arg(port),
                                      QWebSocketProtocol::VersionLatest, this);
        const int number = next_page_++;
        pages_[number].socket = socket;
        connect(socket, &QWebSocket::connected, this, [this, socket] {
            const QJsonObject m{{"op", "token"}, {"token", QString::fromLatin1(token_)}};
            socket->sendTextMessage(
                QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, number] { ForgetPage(number); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this, number] { ForgetPage(number); });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    }

    void ForgetPage(int number) {
        const auto found = pages_.find(number);
        if (found == pages_.end()) return;
        if (found->second.socket) found->second.socket->deleteLater();
        pages_.erase(found);
    }

    // --- the HTTP API, its callers gone at random moments

    static QByteArray ApiPath(const std::vector<std::string>& request) {
        const std::string& verb = request[0];
        if (verb == "state") return "/api/v1/state";
        QByteArray path = "/api/v1/" + QByteArray::fromStdString(verb);
        if (verb == "hold" || verb == "step") {
            return path + '/' + QByteArray::fromStdString(request[1]) +
                   (verb == "hold" ? "?ms=" : "?n=") + QByteArray::fromStdString(request[2]);
        }
        for (size_t i = 1; i < request.size(); ++i)
            path += '/' + QByteArray::fromStdString(request[i]);
        return path;
    }

    void ApiAction() {
        if (api_in_flight_ >= kMaxApiCalls) return;
        Dice& d = *dice_;
        QByteArray method = "POST";
        QByteArray path;
        if (d.Chance(5)) {
            method = "GET";
            path = d.Chance(50) ? "/api/v1/controls" : "/metrics";
        } else {
            const std::vector<std::string> request = RandomRequest(d);
            path = ApiPath(request);
            if (request[0] == "state") method = "GET";
        }
        const QByteArray head = method + ' ' + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ +
                                "\r\nContent-Length: 0\r\n\r\n";
        const bool leaves = d.Chance(35);
        const int moment = d.Moment();
        Did(leaves ? "API call left" : "API call");
        ++api_in_flight_;
        auto* socket = new QTcpSocket(this);
        auto answer = std::make_shared<QByteArray>();
        auto finish = [this, socket, answer] {
            if (socket->property("finished").toBool()) return;
            socket->setProperty("finished", true);
            --api_in_flight_;
            if (answer->startsWith("HTTP/1.1 ")) ++api_status_[answer->mid(9, 3).toInt()];
            socket->deleteLater();
        };
        connect(socket, &QTcpSocket::connected, socket, [socket, head] { socket->write(head); });
        // The API closes after its answer; the listener's own resources (/metrics) keep the
        // connection for a next request, as a scraper's: that caller goes once it has read all.
        connect(socket, &QTcpSocket::readyRead, this, [socket, answer, finish] {
            *answer += socket->readAll();
            const qsizetype end = answer->indexOf("\r\n\r\n");
            const qsizetype length = answer->indexOf("\r\nContent-Length: ");
            if (end < 0 || length < 0 || length > end) return;
            const qsizetype body =
                answer->mid(length + 18, end - length - 18).trimmed().toLongLong();
            if (answer->size() < end + 4 + body) return;
            socket->abort();
            finish();
        });
        connect(socket, &QTcpSocket::disconnected, this, finish);
        connect(socket, &QTcpSocket::errorOccurred, this, finish);
        if (leaves) {
            QTimer::singleShot(moment, socket, [socket, finish] {
                socket->abort();
                finish();
            });
        }
        socket->connectToHost(QHostAddress::LocalHost, web_->server().Port());
    }

    // --- OSC datagrams

    void OscAction() {
        Dice& d = *dice_;
        std::vector<uint8_t> datagram;
        if (d.Chance(4)) {
            Did("OSC datagram malformed");
            for (int i = d.Between(1, 40); i > 0; --i) datagram.push_back(uint8_t(d.Below(256)));
        } else {
            std::vector<std::string> request = RandomRequest(d);
            if (request[0] == "state") request = {"press", "SYN"};  // no OSC address asks
            osc::Message m;
            m.address = "/telvis/" + request[0];
            for (size_t i = 1; i < request.size(); ++i) {
                const bool number = request[0] == "recall" || request[0] == "save" ||
                                    request[0] == "port" || i == 2;
                osc::Argument a;
                a.tag = number ? 'i' : 's';
                if (number) {
                    a.number = std::stoi(request[i]);
                } else {
                    a.text = request[i];
                }
                m.arguments.push_back(a);
            }
            Did("OSC datagram");
            datagram = osc::EncodeMessage(m);
        }
        osc_sender_.writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                                  static_cast<qint64>(datagram.size()), QHostAddress::LocalHost,
                                  osc_->Port());
    }

    // Feeds the instrument what has reached it since.
    void Told() {
        const std::vector<PacedFarEnd::Byte> bytes = far_->Bytes();
        for (; decoded_ < bytes.size(); ++decoded_) decoder_.Feed(bytes[decoded_].value);
    }

    // At a lull (nothing runs or waits, the line has caught up) the instrument's state is
    // the panel's already: a difference is kept, with the moment, and ends the run.
    void Checkpoint() {
        if (!first_difference_.isEmpty() || !QueueIdle() || !LineCaughtUp()) return;
        Told();
        ++checkpoints_;
        const QStringList differ = Differences(
            QJsonDocument::fromJson(QByteArray::fromStdString(StateJson(program_->queue().View())))
                .object(),
            decoder_);
        if (differ.isEmpty()) return;
        first_difference_ = QStringLiteral("at the lull after %1 bytes: %2")
                                .arg(decoded_)
                                .arg(differ.join(QStringLiteral("; ")));
        end_ = Clock::now();
    }

    // --- the mix

    void Tick() {
        if (Clock::now() >= end_) {
            WindDown();
            return;
        }
        // The next action is timed first: this one may run a hold or a transmission in the
        // event loop before it returns, and the next must be able to come meanwhile.
        QTimer::singleShot(dice_->Pause(), this, [this] { Tick(); });
        Checkpoint();
        const int surface = dice_->Below(100);
        // A queue kept far past full only lengthens the end of the run: its bounds are met
        // well before this all the same.
        if (program_->queue().Waiting() >= kMaxWaiting) {
            Did("pause for a full queue");
            return;
        }
        if (surface < 30) {
            WindowAction();
        } else if (surface < 50) {
            CtlAction();
        } else if (surface < 70) {
            PageAction();
        } else if (surface < 85) {
            ApiAction();
        } else {
            OscAction();
        }
    }

    // Lets go of everything still held, and closes the pages; what callers asked for runs out.
    void WindDown() {
        const std::set<ui::ArrowButton*> mouse = mouse_held_;
        for (ui::ArrowButton* arrow : mouse) MouseRelease(arrow);
        std::vector<ui::ArrowButton*> keys;
        for (const auto& [arrow, key] : key_held_) keys.push_back(arrow);
        for (ui::ArrowButton* arrow : keys) KeyRelease(arrow);
        std::vector<QPointer<QWebSocket>> sockets;
        for (auto& [number, page] : pages_) {
            if (page.held && page.socket) PageRelease(page, page.held);
            sockets.push_back(page.socket);
        }
        for (const QPointer<QWebSocket>& socket : sockets) {
            if (socket) socket->close();
        }
        winding_down_ = true;
        std::fprintf(stderr,
                     "chaos: %.1f s after the random phase's end: %d actions wait, %d telvis-ctl "
                     "run, %d API calls and %d pages are open\n",
                     std::chrono::duration<double>(Clock::now() - end_).count(),
                     program_->queue().Waiting(), ctl_running_, api_in_flight_,
                     static_cast<int>(pages_.size()));
    }

    // What the panel says of itself through telvis-ctl: its answer, or why there is none.
    QByteArray CtlState(QString* why) {
        QProcess ctl;
        ctl.start(QStringLiteral(TELVIS_CTL),
                  {QStringLiteral("--data-dir"), dir_.path(), QStringLiteral("state")});
        RunUntil([&] { return ctl.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
        if (ctl.state() != QProcess::NotRunning || ctl.exitCode() != 0) {
            *why = QStringLiteral("telvis-ctl state: %1")
                       .arg(QString::fromUtf8(ctl.readAllStandardError()));
            ctl.kill();
            ctl.waitForFinished();
            return {};
        }
        return ctl.readAllStandardOutput().trimmed();
    }

    // The answer of GET /api/v1/state: its status line and body.
    QByteArray ApiState() {
        QTcpSocket socket;
        QByteArray answer;
        connect(&socket, &QTcpSocket::connected, &socket, [&] {
            socket.write("GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                         token_ + "\r\n\r\n");
        });
        connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
        bool ended = false;
        connect(&socket, &QTcpSocket::disconnected, &socket, [&] { ended = true; });
        socket.connectToHost(QHostAddress::LocalHost, web_->server().Port());
        RunUntil([&] { return ended; }, std::chrono::seconds(30));
        return answer;
    }

    // Whether a page newly opened gets the view.
    bool PageSeesTheView() {
        QWebSocket socket(QStringLiteral("http://127.0.0.1:%1").arg(web_->server().Port()));
        bool viewed = false;
        connect(&socket, &QWebSocket::connected, &socket, [&] {
            const QJsonObject m{{"op", "token"}, {"token", QString::fromLatin1(token_)}};
            socket.sendTextMessage(
                QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
        });
        connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString& text) {
            viewed = viewed || text.contains(QLatin1String("\"t\":\"view\""));
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(web_->server().Port())));
        RunUntil([&] { return viewed; }, std::chrono::seconds(30));
        return viewed;
    }

    void Summary() {
        QStringList parts;
        for (const auto& [what, count] : done_)
            parts << QStringLiteral("%1 %2").arg(QString::fromStdString(what)).arg(count);
        QString statuses;
        for (const auto& [status, count] : api_status_)
            statuses += QStringLiteral(" %1:%2").arg(status).arg(count);
        parts << QStringLiteral("API answers") + statuses
              << QStringLiteral("%1 bytes on the line").arg(far_->Bytes().size())
              << QStringLiteral("%1 failure reports").arg(reports_);
        std::fprintf(stderr, "chaos: %s\n", qPrintable(parts.join(QStringLiteral(", "))));
    }

private slots:
    void initTestCase() {
        ::signal(SIGPIPE, SIG_IGN);  // as the program: a caller gone ends its use alone
        seed_ = SeedFromEnvironment();
        seconds_ = SecondsFromEnvironment();
        std::fprintf(stderr, "%s; %d s of chaos (TELVIS_CHAOS_SECONDS=N for a soak)\n",
                     qPrintable(Seed()), seconds_);
        std::fflush(stderr);
        dice_ = std::make_unique<Dice>(seed_);
        Dice& d = *dice_;

        // A setup and memories to recall: one of them on COM4, whose device does not exist.
        {
            RecordFiles files(dir_.path().toStdString());
            files.WriteRecord(kSettingsFile, RandomState(d, 1));
            for (int n = 1; n <= 8; ++n) {
                if (n == 8 || d.Chance(60)) {
                    files.WriteRecord(MemoryFile(n), RandomState(d, n == 8 ? 4 : d.Between(1, 3)));
                }
            }
        }
        far_ = std::make_unique<test::PacedFarEnd>(pty_.master());
        for (int n = 1; n <= 3; ++n) map_.SetDevice(n, pty_.slave_path());
        map_.SetDevice(4, dir_.filePath(QStringLiteral("absent-com")).toStdString());
        port_ = std::make_unique<PosixPortControl>(map_, session_);
        raw_ = std::make_unique<PosixRawDevice>(map_, session_);
        program_ = std::make_unique<ui::Program>(
            *port_, *raw_, dir_.path().toStdString(), std::filesystem::path{},
            [this](const QString&, const QString&, const QString&) { ++reports_; }, [] {});
        program_->queue().SetDeviceOf([this](int n) { return map_.Device(n); });
        program_->queue().SetChosen([this](int n) { return map_.Chosen(n); });

        web::ListenSetup setup;
        setup.address = QHostAddress::LocalHost;
        token_ = web::NewToken();
        setup.token = token_;
        web_ = std::make_unique<web::WebPanel>(
            program_->queue(), program_->side(), [this] { return program_->HelpPath(); }, setup);
        web_->ServeMetrics({"chaos"});
        osc_ = std::make_unique<osc::OscServer>(program_->queue(), [](const std::string&) {});
        QString why;
        QVERIFY2(osc_->Listen(QHostAddress::LocalHost, 0, {}, &why), qPrintable(why));
        control_ = std::make_unique<ui::ControlServer>(program_->queue());
        std::string error;
        const std::filesystem::path socket =
            ControlSocketPath(dir_.path().toStdString(), true, &error);
        QVERIFY2(!socket.empty(), error.c_str());
        QVERIFY2(control_->Listen(socket, &why), qPrintable(why));

        program_->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&program_->form()));
        for (QPushButton* b : program_->form().findChildren<QPushButton*>()) {
            if (FindControlName(b->objectName().toStdString())) buttons_.push_back(b);
        }
        // The arrow class has no meta-object of its own: told from other widgets by its type.
        for (QWidget* w : program_->form().findChildren<QWidget*>()) {
            if (auto* a = dynamic_cast<ui::ArrowButton*>(w)) arrows_.push_back(a);
        }
        for (const std::string& name : PageMenuItems()) {
            if (auto* a = program_->form().findChild<QAction*>(QString::fromStdString(name)))
                menu_.push_back(a);
        }
        for (const face::LayoutMenu& entry : face::MenuEntries()) {
            if (entry.command == face::MenuCommand::Calibrate) {
                calibrate_ =
                    program_->form().findChild<QAction*>(QString::fromStdString(entry.name));
            }
        }
        QVERIFY(calibrate_);
        QVERIFY2(buttons_.size() >= 20 && arrows_.size() == 8 && menu_.size() >= 16,
                 qPrintable(QStringLiteral("%1 buttons, %2 arrows, %3 menu items")
                                .arg(buttons_.size())
                                .arg(arrows_.size())
                                .arg(menu_.size())));
        QVERIFY2(
            RunUntil([this] { return QueueIdle() && LineCaughtUp(); }, std::chrono::seconds(60)),
            "the start-up did not end");
    }

    void cleanup() {
        if (QTest::currentTestFailed()) std::fprintf(stderr, "%s\n", qPrintable(Seed()));
    }

    void cleanupTestCase() {
        control_.reset();
        osc_.reset();
        web_.reset();
        program_.reset();
        far_.reset();
    }

    void everySurfaceAtOnce() {
        end_ = Clock::now() + std::chrono::seconds(seconds_);
        QTimer::singleShot(0, this, [this] { Tick(); });
        // The random phase, then every caller's end: each hold let go, each page closed, each
        // telvis-ctl ended, each API call answered, the queue empty, the line caught up.
        const bool wound_down =
            RunUntil([this] { return winding_down_; }, std::chrono::seconds(seconds_ + 120));
        QVERIFY2(wound_down, qPrintable(Seed() + ": the random phase did not end"));
        const bool drained = RunUntil(
            [this] {
                return ctl_running_ == 0 && api_in_flight_ == 0 && pages_.empty() &&
                       mouse_held_.empty() && key_held_.empty() && QueueIdle() && LineCaughtUp();
            },
            std::chrono::seconds(120));
        Summary();
        std::fprintf(stderr,
                     "chaos: the callers and the queue ended %.1f s after the random phase\n",
                     std::chrono::duration<double>(Clock::now() - end_).count());
        QVERIFY2(drained,
                 qPrintable(Seed() + QStringLiteral(": the callers and the queue did not end "
                                                    "(telvis-ctl %1, API %2, pages %3, queue %4)")
                                         .arg(ctl_running_)
                                         .arg(api_in_flight_)
                                         .arg(pages_.size())
                                         .arg(QueueIdle() ? "idle" : "busy")));

        // The panel answers on every way in.
        QVERIFY2(program_->form().isVisible(), qPrintable(Seed()));
        QString why;
        const QByteArray shown = CtlState(&why);
        QVERIFY2(!shown.isEmpty(), qPrintable(Seed() + ": " + why));
        const QByteArray api = ApiState();
        QVERIFY2(api.startsWith("HTTP/1.1 200"), qPrintable(Seed() + ": API " + api));
        QCOMPARE(api.mid(api.indexOf("\r\n\r\n") + 4).trimmed(), shown);
        QVERIFY2(PageSeesTheView(), qPrintable(Seed() + ": a page got no view"));
        for (const auto& [status, count] : api_status_) {
            // Every call was well-formed: refused at most as busy or as failed on COM4.
            QVERIFY2(status == 200 || status == 409 || status == 429 || status == 502,
                     qPrintable(Seed() + QStringLiteral(": API answered %1").arg(status)));
        }

        // What the instrument was told is what the panel shows.
        const std::vector<uint8_t> line = test::Values(far_->Bytes());
        QCOMPARE(uint64_t(line.size()), SentToLine());
        Told();
        QVERIFY2(first_difference_.isEmpty(), qPrintable(Seed() + ": " + first_difference_));
        const QStringList differ = Differences(QJsonDocument::fromJson(shown).object(), decoder_);
        QVERIFY2(differ.isEmpty(), qPrintable(Seed() + ": " + differ.join(QStringLiteral("; ")) +
                                              "\nstate: " + shown + "\ninstrument:\n" +
                                              QString::fromStdString(decoder_.Report())));
        std::fprintf(stderr,
                     "chaos: the instrument's state was the panel's at %d lulls and at the end\n",
                     checkpoints_);
    }
};

int main(int argc, char** argv) {
    // Qt Test ends a test function after five minutes; a soak asks for longer.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        qputenv("QTEST_FUNCTION_TIMEOUT",
                QByteArray::number((SecondsFromEnvironment() + 300) * qint64(1000)));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    ChaosTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "chaos_test.moc"
