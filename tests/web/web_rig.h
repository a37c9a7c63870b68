// A whole panel served to a real browser: a data folder holding an example record, a
// pseudo-terminal as COM1 whose far end takes bytes as a 9600-baud line does (960 a second),
// the real serial layer, the real windows (on the offscreen platform), the web panel on
// loopback, and Debian's headless Chromium, driven by browser.py on a line protocol.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "support/paced_far_end.h"
#include "support/pty.h"
#include "ui/program.h"
#include "web/web_panel.h"

namespace telvis::test {

// The port control with the moments of its calls noted since Arm(): the first call an
// operation makes of it (it picks its port first), and the return of its first byte's write.
// The web bench splits a click's time with them.
class TimedPort : public PortControl {
public:
    using Clock = std::chrono::steady_clock;
    explicit TimedPort(PortControl& inner) : inner_(inner) {}
    void Arm() { first_call = first_output = {}; }
    Clock::time_point first_call, first_output;  // the epoch: not yet

    void SetCommPort(int port) override {
        Note();
        inner_.SetCommPort(port);
    }
    void SetSettings(const std::string& settings) override {
        Note();
        inner_.SetSettings(settings);
    }
    bool PortOpen() const override { return inner_.PortOpen(); }
    void SetPortOpen(bool open) override {
        Note();
        inner_.SetPortOpen(open);
    }
    void Output(uint8_t byte) override {
        Note();
        inner_.Output(byte);
        if (first_output == Clock::time_point{}) first_output = Clock::now();
    }
    int CommPort() const override { return inner_.CommPort(); }
    bool Discarded() const override { return inner_.Discarded(); }
    bool Lost() const override { return inner_.Lost(); }
    DeviceRef DeviceOf(int port) const override { return inner_.DeviceOf(port); }
    bool Unchosen(int port) const override { return inner_.Unchosen(port); }

private:
    void Note() {
        if (first_call == Clock::time_point{}) first_call = Clock::now();
    }
    PortControl& inner_;
};

class WebRig {
public:
    WebRig();
    ~WebRig();

    ui::Program& program() { return *program_; }
    web::WebPanel& web() { return *web_; }
    PacedFarEnd& far() { return *far_; }
    TimedPort& port() { return timed_; }
    // The page's address with the run's token, as the program prints it.
    QString Url() const;

    // Starts the browser (one for the whole rig) when not yet started, sends one command of
    // browser.py and waits, with a bound, for its answer line, running the panel's events
    // meanwhile. "ok" or "ok VALUE" when it worked.
    QString Do(const QString& command);
    // The same in two halves, for a command that must go while the panel is inside a hold (its
    // loop runs our events, not our code): Send writes it, Answer waits for its answer line.
    void Send(const QString& command);
    QString Answer();
    // Runs `then` once, as soon as `condition` holds, from a timer, so also from inside a hold.
    void When(std::function<bool()> condition, std::function<void()> then);

    // Waits, with a bound, until at least `count` bytes have reached the far end; returns all.
    std::vector<PacedFarEnd::Byte> WaitBytes(
        size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Runs the panel's events until the far end has been quiet for `quiet`; returns all bytes.
    std::vector<PacedFarEnd::Byte> WaitQuiet(
        std::chrono::milliseconds quiet = std::chrono::milliseconds(100));

    // The failure reports the panel gave (title and text).
    std::vector<std::pair<QString, QString>> messages;

private:
    QTemporaryDir dir_;
    Pty pty_;
    std::unique_ptr<PacedFarEnd> far_;
    PortMap map_;
    std::shared_ptr<NetSession> session_ = std::make_shared<NetSession>();
    PosixPortControl port_{map_, session_};
    TimedPort timed_{port_};
    PosixRawDevice raw_{map_, session_};
    std::unique_ptr<ui::Program> program_;
    std::unique_ptr<web::WebPanel> web_;
    QProcess browser_;
    std::vector<std::unique_ptr<QTimer>> whens_;
};

// Runs the event loop until `done` or `bound` has passed; returns done().
template <typename Done>
bool RunUntil(Done done, std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace telvis::test

#include <QCoreApplication>
#include <QElapsedTimer>

namespace telvis::test {

template <typename Done>
bool RunUntil(Done done, std::chrono::milliseconds bound) {
    QElapsedTimer clock;
    clock.start();
    // Sleeps between events; the beat wakes it to look at `done` at least every 5 ms.
    QTimer beat;
    beat.start(5);
    while (!done() && clock.elapsed() < bound.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

}  // namespace telvis::test
