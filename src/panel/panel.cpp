// The Panel's senders: the port control's exchange and the raw device's byte, the port and
// beep options, what a line is owed after a failure between a prefix and its value, and the
// reports of a failed send. The other jobs of the Panel have files of their own (panel_parts.h).
#include "panel/panel.h"

#include <chrono>

#include "panel/panel_parts.h"

namespace telvis {

namespace {

constexpr const char* kRawTitle = "THE PROGRAM CAN'T OPEN SERIAL PORT";
constexpr const char* kRawText =
    "Use the 'Options Bar' to select the port\n"
    "you have connected to the TELVIS.\n"
    "Also connect the CTS to the RTS pin\n"
    "and connect the DTR to the DSR pin\n"
    "on the serial port connector";

constexpr const char* kNoDeviceTitle = "NO DEVICE CHOSEN";
constexpr const char* kNoDeviceText =
    " has no device yet: nothing was sent.\n"
    "Choose the instrument's device in\n"
    "OPTIONS > SERIAL DEVICES...";

}  // namespace

Panel::Panel(WindowSide& window, PortControl& port, RawDevice& raw, RecordFiles& files)
    : window_(window), port_(port), raw_(raw), files_(files) {}

Panel::Line& Panel::LineOf(const DeviceRef& device) {
    if (device.device.empty()) return no_line_ = Line{};
    return lines_[device.device];
}

void Panel::Resume(Line& line, bool lost, const std::function<void(uint8_t)>& write) {
    // A value owed through a port that has been pointed at another device since is dropped: it
    // is never sent to that other device, and this one, reached again, may no longer be the
    // line the prefix went to (the instrument's cable moved, another adapter under the same
    // name). Should it be, it still waits for a value, so it gets what is right either way.
    if (line.owes == Line::Owes::Value && port_.DeviceOf(line.owed_port) != line.owed_to) {
        line.owes = Line::Owes::Resync;
    }
    // A line reached again without a loss has carried what went on it before: the pairs of the
    // last resync are no longer owed. Lost again, they are, whatever followed them.
    if (lost) {
        line.owes = Line::Owes::Resync;
    } else {
        line.resent.clear();
    }
    if (line.owes == Line::Owes::Value && line.tail) {
        write(line.tail->value);
    } else if (line.owes == Line::Owes::Resync) {
        // The line may wait for a level's value or for a command. 78 is right in both: as a
        // value it is in the range of every level and gain, as a command it is the terminator,
        // which changes nothing. Either way the line then waits for a command, and the pairs
        // set the levels to what the panel shows. Should a byte of it fail, the whole of it is
        // sent again next time, which is as right.
        if (line.tail) line.resent[line.tail->prefix] = line.tail->value;
        write(TERMINATOR);
        for (const auto& [prefix, value] : line.resent) {
            write(prefix);
            write(value);
        }
    }
    line.owes = Line::Owes::Nothing;
}

void Panel::Owe(Line& line, int port, const DeviceRef& device, const LinkError& failure,
                bool discarded, bool lost) {
    // A prefix thrown away unsent by closing leaves the line waiting for a command. A prefix
    // that drained onto the line of a device still there waits for its value alone. A prefix
    // whose fate nobody knows (a connection the server dropped, whose bytes it may or may not
    // have passed on; an adapter pulled out with it in its queue) may leave the line waiting
    // for either, and a lone value would be misread as a command.
    if (lost || failure.kind() == LinkError::Kind::Gone) {
        line.owes = Line::Owes::Resync;
    } else if (!discarded) {
        line.owes = Line::Owes::Value;
    } else {
        return;
    }
    line.owed_port = port;
    line.owed_to = device;
}

void Panel::OpenPortControl() {
    // The port control and a held raw stream exclude each other on the device; the exchange wins.
    raw_.Close();
    if (!port_.PortOpen()) port_.SetPortOpen(true);
    port_device_ = port_.DeviceOf(port_.CommPort());
    port_count_ = &counts_[port_device_.device];
    Resume(LineOf(port_device_), port_.Lost(), [&](uint8_t byte) {
        port_.Output(byte);
        ++port_count_->bytes;
        port_count_->state = LineCount::State::Up;
    });
}

void Panel::Output(uint8_t byte, Role role) {
    port_.Output(byte);
    ++left_;
    ++port_count_->bytes;
    port_count_->state = LineCount::State::Up;
    if (role == Role::Command) LineOf(port_device_).tail.reset();
}

void Panel::OutputLevel(uint8_t prefix, int value) {
    COMMAND_BYTE = LevelByte(value);
    Output(prefix, Role::Prefix);
    Line& line = LineOf(port_device_);
    line.Begin(LevelPair{prefix, COMMAND_BYTE});
    try {
        Output(COMMAND_BYTE, Role::Value);
    } catch (const LinkError& e) {
        // Closing tells whether the prefix was thrown away with a stuck queue, or reached the
        // line, or nobody knows.
        ClosePortControlAfterFailure();
        Owe(line, port_.CommPort(), port_device_, e, port_.Discarded(), port_.Lost());
        throw;
    }
}

void Panel::ClosePortControlAfterFailure() {
    try {
        if (port_.PortOpen()) port_.SetPortOpen(false);
    } catch (const LinkError&) {
        // Nothing more can be done for this port; the next exchange reports it.
    }
}

std::string Panel::FailureDetail(const std::exception& failure, int port) const {
    if (const auto* link = dynamic_cast<const LinkError*>(&failure)) {
        return LinkFailureDetail(port, *link);
    }
    return "Port: " + PortName(port) + "\nReason: " + failure.what();
}

// The reason a script or a page is told: the reason line of the report's detail, after the
// port and the device it was about ("COM2 (/dev/ttyUSB0): Permission denied").
std::string Panel::FailureReason(const std::exception& failure, int port) {
    const auto* link = dynamic_cast<const LinkError*>(&failure);
    if (!link) return failure.what();
    if (link->device().empty()) return SystemReason(*link);
    return PortName(port) + " (" + link->device() + "): " + SystemReason(*link);
}

void Panel::Failed(const char* title, const std::string& text, const std::string& detail,
                   std::string reason) {
    if (on_failure) on_failure(Failure{title, text, detail, std::move(reason)});
}

void Panel::CountFailure(const std::string& device, const std::exception& failure) {
    // The system's words alone: the port and the device are the count's own.
    const auto* link = dynamic_cast<const LinkError*>(&failure);
    const std::string reason = link ? SystemReason(*link) : failure.what();
    // A bound on the reasons kept for one line, whatever the system says.
    constexpr size_t kMaxReasons = 16;
    LineCount& count = counts_[device];
    ++count.failed;
    if (count.reasons.size() < kMaxReasons || count.reasons.contains(reason)) {
        ++count.reasons[reason];
    } else {
        ++count.reasons["other"];
    }
    count.state = LineCount::State::Down;
    count.bytes_at_failure = count.bytes;
    count.failed_at =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Panel::ReportLinkFailure(const char* title, const char* text, const std::exception& failure,
                              int port) {
    if (const auto* link = dynamic_cast<const LinkError*>(&failure);
        link != nullptr && link->kind() == LinkError::Kind::Unchosen) {
        ReportNoDevice(*link, port);
        return;
    }
    ++failures_;
    const std::string detail = FailureDetail(failure, port);
    CountFailure(port_.DeviceOf(port).device, failure);
    Failed(title, text, detail, FailureReason(failure, port));
    window_.Beep();
    window_.Critical(title, text, detail);
}

void Panel::ReportNoDevice(const LinkError& failure, int port) {
    ++failures_;
    const std::string text = PortName(port) + kNoDeviceText;
    const std::string detail = FailureDetail(failure, port);
    CountFailure(port_.DeviceOf(port).device, failure);
    Failed(kNoDeviceTitle, text, detail, FailureReason(failure, port));
    window_.Beep();
    window_.NoDevice(kNoDeviceTitle, text, detail);
}

bool Panel::NoDevice(int port) {
    if (!port_.Unchosen(port)) return false;
    ReportNoDevice(LinkError(NoDeviceYet(port), LinkError::Kind::Unchosen), port);
    return true;
}

void Panel::SendCommand() {
    try {
        port_.SetCommPort(state.PORT_NUMBER);
        port_.SetSettings(kLineSettings);
        OpenPortControl();
        Output(COMMAND_BYTE);
        Output(TERMINATOR);
        port_.SetPortOpen(false);
    } catch (const LinkError& e) {
        ReportLinkFailure(kSendCommandTitle, kSendCommandText, e, state.PORT_NUMBER);
        // Left open, the port would make every later exchange fail as well.
        ClosePortControlAfterFailure();
        return;
    }
    if (window_.Checked(MenuItem::BEEPCOM)) window_.Beep();
}

void Panel::SendRawByte(RawMode mode) {
    if (std::optional<LinkError> failure = TryRawByte()) RawSendFailed(mode, *failure);
}

std::optional<LinkError> Panel::TryRawByte(Role role) {
    try {
        // The device stays open for the length of a hold; a port chosen meanwhile reopens it.
        if (raw_.IsOpen() && raw_port_ != state.PORT_NUMBER) raw_.Close();
        if (!raw_.IsOpen()) {
            raw_.Open(state.PORT_NUMBER);
            raw_port_ = state.PORT_NUMBER;
            raw_device_ = raw_.DeviceOf(raw_port_);
            raw_count_ = &counts_[raw_device_.device];
            Resume(LineOf(raw_device_), raw_.Lost(), [&](uint8_t byte) {
                raw_.Write(byte);
                ++raw_count_->bytes;
                raw_count_->state = LineCount::State::Up;
            });
        }
        raw_.Write(COMMAND_BYTE);
        ++left_;
        ++raw_count_->bytes;
        raw_count_->state = LineCount::State::Up;
        if (role == Role::Command) LineOf(raw_device_).tail.reset();
        if (holding_ == 0) raw_.Close();
        return std::nullopt;
    } catch (const LinkError& e) {
        return e;
    }
}

void Panel::RawSendFailed(RawMode mode, const LinkError& failure) {
    if (failure.kind() == LinkError::Kind::Unchosen) {
        ReportNoDevice(failure, state.PORT_NUMBER);
        raw_.Close();
        HELD_FLAG = false;
        return;
    }
    ++failures_;
    const std::string detail = FailureDetail(failure, state.PORT_NUMBER);
    CountFailure(raw_.DeviceOf(state.PORT_NUMBER).device, failure);
    Failed(kRawTitle, kRawText, detail, FailureReason(failure, state.PORT_NUMBER));
    window_.Beep();
    if (mode == RawMode::Reporting) window_.Critical(kRawTitle, kRawText, detail);
    raw_.Close();
    HELD_FLAG = false;
}

void Panel::ChoosePort(int n) {
    if (Refuses() || n < 1 || n > 4) return;
    for (int i = 1; i <= 4; ++i) window_.SetChecked(PortItem(i), i == n);
    state.PORT_NUMBER = static_cast<int16_t>(n);
    if (window_.Checked(MenuItem::BEEPCOM)) window_.Beep();
    StartIfOwed();
}

void Panel::ToggleBeep() {
    if (Refuses()) return;
    bool checked = !window_.Checked(MenuItem::BEEPCOM);
    window_.SetChecked(MenuItem::BEEPCOM, checked);
    state.BEEP_STATE = checked ? 1 : 0;
}

void Panel::SetBeep(bool on) {
    if (Refuses()) return;
    // What the operator sees decides: after a failed start-up the check mark and the stored
    // option may differ, and both end as asked.
    window_.SetChecked(MenuItem::BEEPCOM, on);
    state.BEEP_STATE = on ? 1 : 0;
}

}  // namespace telvis
