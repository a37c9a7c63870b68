// The program the virtual machine runs: the panel's real device layer and the real Panel on
// recording window fakes, driven line by line over the machine's console. Each command acts on
// one serial device and answers with one line "@@ key=value ..."; the host plays the far end of
// the device and holds what arrives against what is printed here.
//
//   open DEV             the opening: lock, line settings and modem lines read back
//   exchange DEV         start-up and a memory recall, every byte printed
//   hold DEV MS          an arrow held MS ms (until a failure when MS is 0)
//   queued DEV N         N bytes written at once, then closed
//   click DEV            one click's exchange
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "link/posix/serial_device.h"
#include "support/fakes.h"

namespace telvis::test {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string Join(const std::vector<int>& values) {
    std::string out;
    for (int v : values) {
        if (!out.empty()) out.push_back(',');
        out.append(std::to_string(v));
    }
    return out.empty() ? "-" : out;
}

// The port control, keeping the bytes the panel handed it.
class RecordingPort : public PortControl {
public:
    RecordingPort(const PortMap& map, std::shared_ptr<NetSession> session)
        : real_(map, std::move(session)) {}
    void SetCommPort(int port) override { real_.SetCommPort(port); }
    void SetSettings(const std::string& settings) override { real_.SetSettings(settings); }
    bool PortOpen() const override { return real_.PortOpen(); }
    void SetPortOpen(bool open) override {
        const auto start = Clock::now();
        real_.SetPortOpen(open);
        if (!open) close_ms = MsSince(start);
    }
    void Output(uint8_t byte) override {
        real_.Output(byte);
        bytes.push_back(byte);
    }
    int CommPort() const override { return real_.CommPort(); }

    std::vector<int> bytes;
    double close_ms = 0;

private:
    PosixPortControl real_;
};

// The raw device, keeping the bytes written, the time a write failed after the last one that
// went, the writes that waited a second or more, and how long each closing took.
class RecordingRaw : public RawDevice {
public:
    RecordingRaw(const PortMap& map, std::shared_ptr<NetSession> session)
        : real_(map, std::move(session)) {}
    void Open(int port) override { real_.Open(port); }
    void Write(uint8_t byte) override {
        const auto start = Clock::now();
        try {
            real_.Write(byte);
        } catch (const LinkError&) {
            failed_after_ms = MsSince(last_written);
            if (MsSince(start) >= 1000) ++long_waits;
            throw;
        }
        if (MsSince(start) >= 1000) ++long_waits;
        last_written = Clock::now();
        bytes.push_back(byte);
    }
    void Close() override {
        if (!real_.IsOpen()) return;
        const auto start = Clock::now();
        real_.Close();
        close_ms = std::max(close_ms, MsSince(start));
    }
    bool IsOpen() const override { return real_.IsOpen(); }

    std::vector<int> bytes;
    Clock::time_point last_written = Clock::now();
    double failed_after_ms = -1;
    int long_waits = 0;
    double close_ms = 0;

private:
    PosixRawDevice real_;
};

// The window side with the real 10 ms pacing timer: a full-state transmission takes its ticks.
class TimedWindow : public FakeWindow {
public:
    TimedWindow(Log& log, Panel*& panel) : FakeWindow(log), panel_(panel) {}
    int WaitForEvents() override {
        next_tick_ = std::max(next_tick_ + std::chrono::milliseconds(10), Clock::now());
        std::this_thread::sleep_until(next_tick_);
        if (panel_ != nullptr) panel_->Tick();
        return RunPendingEvents();
    }

private:
    Panel*& panel_;
    Clock::time_point next_tick_ = Clock::now();
};

// A panel on the real device layer with COM1 standing for one device, and a data folder.
struct GuestRig {
    explicit GuestRig(const std::string& device) {
        map.SetDevice(1, device);
        panel_ptr = &panel;
    }
    PortMap map;
    Log log;
    TempDir dir;
    Panel* panel_ptr = nullptr;
    TimedWindow window{log, panel_ptr};
    std::shared_ptr<NetSession> session = std::make_shared<NetSession>();
    RecordingPort port{map, session};
    RecordingRaw raw{map, session};
    RecordFiles files{dir.path()};
    Panel panel{window, port, raw, files};

    // The beeps and message boxes, with each box's detailed text in one word.
    std::string Outcome() const {
        std::string details;
        for (std::string d : window.details) {
            for (char& c : d) c = c == ' ' ? '_' : c == '\n' ? '/' : c;
            details += (details.empty() ? "" : "|") + d;
        }
        return " beeps=" + std::to_string(Entries(log, "beep").size()) +
               " criticals=" + std::to_string(Entries(log, "critical").size()) +
               " details=" + (details.empty() ? "-" : details);
    }
};

std::string Open(const std::string& device) {
    // What the driver holds is read back through a descriptor of our own, opened first: every
    // opening of a tty raises DTR and RTS, so one made after the device layer's would undo its
    // clearing of RTS.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "error=cannot_open_" + device;
    std::ostringstream out;
    SerialDevice line;
    line.Open("COM1", device, LineDevice::Pacing::Queued);
    termios tio{};
    int lines = 0, exclusive = -1;
    if (::tcgetattr(fd, &tio) != 0 || ::ioctl(fd, TIOCMGET, &lines) != 0 ||
        ::ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
        ::close(fd);
        return "error=read-back_failed";
    }
    out << "exclusive=" << exclusive << " ospeed=" << (cfgetospeed(&tio) == B9600 ? 9600 : -1)
        << " ispeed=" << (cfgetispeed(&tio) == B9600 ? 9600 : -1)
        << " cs8=" << ((tio.c_cflag & CSIZE) == CS8) << " parenb=" << !!(tio.c_cflag & PARENB)
        << " cstopb=" << !!(tio.c_cflag & CSTOPB) << " crtscts=" << !!(tio.c_cflag & CRTSCTS)
        << " clocal=" << !!(tio.c_cflag & CLOCAL) << " opost=" << !!(tio.c_oflag & OPOST)
        << " icanon=" << !!(tio.c_lflag & ICANON) << " ixon=" << !!(tio.c_iflag & IXON)
        << " dtr=" << !!(lines & TIOCM_DTR) << " rts=" << !!(lines & TIOCM_RTS);
    SerialDevice second;
    try {
        second.Open("COM2", device);
        out << " second=opened";
    } catch (const LinkError& e) {
        out << " second=" << (e.kind() == LinkError::Kind::InUse ? "in-use" : "other");
    }
    // The refused opening went as far as the driver's open (root passes TIOCEXCL), which raises
    // RTS: printed, for the record.
    ::ioctl(fd, TIOCMGET, &lines);
    out << " rts_after_refused=" << !!(lines & TIOCM_RTS);
    line.Close();
    exclusive = -1;
    ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    out << " exclusive_after=" << exclusive;
    try {
        second.Open("COM2", device);
        second.Close();
        out << " reopen=ok";
    } catch (const LinkError&) {
        out << " reopen=failed";
    }
    return out.str();
}

// Start-up from a settings and gains file, then a recall of a memory whose transmission carries
// the values that a line's processing would change or drop: 0, 10, 13 and 255.
std::string Exchange(const std::string& device) {
    GuestRig rig(device);
    PanelState settings = ExampleState();
    AudioGains gains;
    gains.LEFT_GAIN = 20;   // sent as 10
    gains.RIGHT_GAIN = 26;  // sent as 13
    rig.files.WriteRecord(kSettingsFile, settings);
    rig.files.WriteGains(gains);
    PanelState memory = ExampleState();
    memory.GRAT_LEVEL = 255;
    memory.SHIFT_LEVEL = 0;
    memory.PHASE_LEVEL = 13;
    rig.files.WriteRecord(MemoryFile(1), memory);

    const auto start = Clock::now();
    rig.panel.StartUp();
    const double startup_ms = MsSince(start);
    const size_t recall_from = rig.port.bytes.size();
    const auto recall = Clock::now();
    rig.panel.RecallMemory(1);
    const double recall_ms = MsSince(recall);
    std::ostringstream out;
    out << "sent=" << Join(rig.port.bytes) << " recall_from=" << recall_from
        << " startup_ms=" << startup_ms << " recall_ms=" << recall_ms
        << " close_ms=" << rig.port.close_ms << rig.Outcome();
    return out.str();
}

// An arrow held for `ms` (0: until the hold fails), released by the window's event pass as a
// real release would be. The level runs down from 255 and stays at 0.
std::string Hold(const std::string& device, int ms) {
    GuestRig rig(device);
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.state.GRAT_LEVEL = 255;
    const auto pressed = Clock::now();
    size_t at_release = 0;
    bool released = false;
    rig.window.on_events = [&](int) {
        if (!released && ms > 0 && MsSince(pressed) >= ms) {
            released = true;
            at_release = rig.raw.bytes.size();
            rig.panel.Release();
        }
    };
    rig.panel.Press(Arrow::GRAT_DWN_COM);
    const double held_ms = MsSince(pressed);
    std::ostringstream out;
    out << "written=" << rig.raw.bytes.size() << " at_release=" << at_release
        << " level=" << rig.panel.state.GRAT_LEVEL << " held_ms=" << held_ms
        << " failed_after_ms=" << rig.raw.failed_after_ms << " long_waits=" << rig.raw.long_waits
        << " close_ms=" << rig.raw.close_ms << " open=" << rig.raw.IsOpen()
        << " flag=" << rig.panel.HELD_FLAG << rig.Outcome();
    return out.str();
}

// An exchange of `count` bytes handed to the driver at once, then closed: the closing's wait
// follows what is queued.
std::string Queued(const std::string& device, int count) {
    SerialDevice line;
    line.Open("COM1", device, LineDevice::Pacing::Queued);
    const auto start = Clock::now();
    std::ostringstream out;
    try {
        for (int i = 0; i < count; ++i) line.Write(static_cast<uint8_t>(i % 251));
    } catch (const LinkError& e) {
        out << "write_failed=" << static_cast<int>(e.kind()) << ' ';
    }
    const double written_ms = MsSince(start);
    const auto closing = Clock::now();
    line.Close();
    out << "written_ms=" << written_ms << " close_ms=" << MsSince(closing);
    return out.str();
}

// One click: its two bytes through the port control, then the close.
std::string Click(const std::string& device) {
    GuestRig rig(device);
    rig.panel.state.PORT_NUMBER = 1;
    const auto start = Clock::now();
    rig.panel.Click(Control::SYN);
    std::ostringstream out;
    out << "sent=" << Join(rig.port.bytes) << " ms=" << MsSince(start)
        << " close_ms=" << rig.port.close_ms << rig.Outcome();
    return out.str();
}

std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string command, device;
    int number = 0;
    in >> command >> device >> number;
    try {
        if (command == "open") return Open(device);
        if (command == "exchange") return Exchange(device);
        if (command == "hold") return Hold(device, number);
        if (command == "queued") return Queued(device, number);
        if (command == "click") return Click(device);
    } catch (const std::exception& e) {
        std::string what = e.what();
        for (char& c : what) c = c == ' ' ? '_' : c;
        return "error=" + what;
    }
    return "error=unknown_command";
}

}  // namespace
}  // namespace telvis::test

int main() {
    // The console echoes what the host types unless told not to.
    termios tio{};
    if (::tcgetattr(0, &tio) == 0) {
        tio.c_lflag &= ~(ECHO | ECHONL);
        ::tcsetattr(0, TCSANOW, &tio);
    }
    std::printf("@@ ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const std::string answer = telvis::test::Run(line);
        std::printf("@@ %s\n", answer.c_str());
        std::fflush(stdout);
    }
    return 0;
}
