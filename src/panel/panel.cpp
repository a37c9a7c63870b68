#include "panel/panel.h"

#include <algorithm>
#include <array>
#include <optional>

#include "link/port_map.h"
#include "link/serial_devices.h"
#include "panel/controls.h"

namespace telvis {

namespace {

constexpr const char* kLineSettings = "9600,N,8,1";
constexpr const char* kStartupLineSettings = "9600,n,8,1";

constexpr const char* kSendCommandTitle = "SERIAL PORT ERROR";
constexpr const char* kSendCommandText =
    "CAN'T OPEN THE SERIAL PORT !\n"
    "USE OPTIONS TO SELECT THE PORT\n"
    "YOU MUST LINK THE RTS & CTS PINS\n"
    "AND ALSO LINK THE DTR & DSR PINS\n"
    "SEE YOUR COMPUTER HANDBOOK ";

constexpr const char* kRawTitle = "THE PROGRAM CAN'T OPEN SERIAL PORT";
constexpr const char* kRawText =
    "Use the 'Options Bar' to select the port\n"
    "you have connected to the TELVIS.\n"
    "Also connect the CTS to the RTS pin\n"
    "and connect the DTR to the DSR pin\n"
    "on the serial port connector";

constexpr const char* kTransmitTitle = "CAN'T OPEN THE RECALLED SERIAL PORT";
constexpr const char* kTransmitText =
    "Use 'Options' bar to select the port\n"
    "you have connecteed to the TELVIS.\n";

constexpr const char* kStartupTitle = "THE PROGRAM CAN'T OPEN THE SERIAL PORT";
constexpr const char* kStartupText =
    "Use 'Options' bar to select the port\n"
    "you have connecteed to the TELVIS.\n"
    "Also connect the CTS to the RTS pin\n"
    "and connect the DTR to the DSR pin\n"
    "on the serial port connector";

constexpr const char* kFileTitle = "FILE ERROR";

constexpr const char* kNoDeviceTitle = "NO DEVICE CHOSEN";
constexpr const char* kNoDeviceText =
    " has no device yet: nothing was sent.\n"
    "Choose the instrument's device in\n"
    "OPTIONS > SERIAL DEVICES...";

// Mode fields advance by one and wrap past their last state to 1. The arithmetic is done in int
// so that a damaged field at the top of its 16 bits wraps to 1 like any other value above the top.
void Advance(int16_t& field, int states) {
    int next = field + 1;
    field = static_cast<int16_t>(next > states ? 1 : next);
}

int Clamp(int value, int top) {
    return value < 0 ? 0 : (value > top ? top : value);
}

}  // namespace

Panel::Panel(WindowSide& window, PortControl& port, RawDevice& raw, RecordFiles& files)
    : window_(window), port_(port), raw_(raw), files_(files) {}

// An operation that sent nothing changes nothing: when it reported a failed send and not one
// of its bytes left, the state, the boxes and the check marks go back to what they were, so the
// panel still shows what the instrument was last told. Once a byte has left, the instrument
// may have acted on it, and the state stays as the bytes said.
class Panel::Undo {
public:
    explicit Undo(Panel& panel)
        : panel_(panel),
          state_(panel.state),
          gains_(panel.gains),
          left_(panel.left_),
          failures_(panel.failures_) {
        for (StatusBox box = 1; box < kBoxes; ++box) {
            texts_[box] = panel.window_.BoxText(box);
            colours_[box] = panel.window_.BoxColour(box);
        }
        for (size_t i = 0; i < kItems.size(); ++i) checks_[i] = panel.window_.Checked(kItems[i]);
    }
    ~Undo() {
        if (panel_.failures_ == failures_ || panel_.left_ != left_) return;
        panel_.state = state_;
        panel_.gains = gains_;
        WindowSide& window = panel_.window_;
        for (StatusBox box = 1; box < kBoxes; ++box) {
            if (window.BoxColour(box) != colours_[box]) window.SetBoxColour(box, colours_[box]);
            if (window.BoxText(box) != texts_[box]) window.SetBoxText(box, texts_[box]);
        }
        for (size_t i = 0; i < kItems.size(); ++i) {
            if (window.Checked(kItems[i]) != checks_[i]) window.SetChecked(kItems[i], checks_[i]);
        }
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

private:
    static constexpr StatusBox kBoxes = 15;  // Text1..Text14
    static constexpr std::array<MenuItem, 5> kItems = {MenuItem::BEEPCOM, MenuItem::COM1COM,
                                                       MenuItem::COM2COM, MenuItem::COM3COM,
                                                       MenuItem::COM4COM};
    Panel& panel_;
    PanelState state_;
    AudioGains gains_;
    uint64_t left_;
    int failures_;
    std::array<std::string, kBoxes> texts_;
    std::array<Colour, kBoxes> colours_;
    std::array<bool, kItems.size()> checks_{};
};

// ---------------------------------------------------------------- senders, port, beep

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
    if (lost) line.owes = Line::Owes::Resync;
    if (line.owes == Line::Owes::Value && line.tail) {
        write(line.tail->value);
    } else if (line.owes == Line::Owes::Resync) {
        // The line may wait for a level's value or for a command. 78 is right in both: as a
        // value it is in the range of every level and gain, as a command it is the terminator,
        // which changes nothing. Either way the line then waits for a command, and the pair
        // sets the level to what the panel shows. Should a byte of it fail, the whole of it is
        // sent again next time, which is as right.
        write(TERMINATOR);
        if (line.tail) {
            write(line.tail->prefix);
            write(line.tail->value);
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
    Resume(LineOf(port_device_), port_.Lost(), [&](uint8_t byte) { port_.Output(byte); });
}

void Panel::Output(uint8_t byte, Role role) {
    port_.Output(byte);
    ++left_;
    if (role == Role::Command) LineOf(port_device_).tail.reset();
}

void Panel::OutputLevel(uint8_t prefix, int value) {
    COMMAND_BYTE = LevelByte(value);
    Output(prefix, Role::Prefix);
    Line& line = LineOf(port_device_);
    line.tail = LevelPair{prefix, COMMAND_BYTE};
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

// The reason a script or a page is told: the reason line of the report's detail.
std::string Panel::FailureReason(const std::exception& failure) {
    if (const auto* link = dynamic_cast<const LinkError*>(&failure)) return SystemReason(*link);
    return failure.what();
}

void Panel::Failed(const char* title, const std::string& text, const std::string& detail,
                   std::string reason) {
    if (on_failure) on_failure(Failure{title, text, detail, std::move(reason)});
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
    Failed(title, text, detail, FailureReason(failure));
    window_.Beep();
    window_.Critical(title, text, detail);
}

void Panel::ReportNoDevice(const LinkError& failure, int port) {
    ++failures_;
    const std::string text = PortName(port) + kNoDeviceText;
    const std::string detail = FailureDetail(failure, port);
    Failed(kNoDeviceTitle, text, detail, FailureReason(failure));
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
            Resume(LineOf(raw_device_), raw_.Lost(), [&](uint8_t byte) { raw_.Write(byte); });
        }
        raw_.Write(COMMAND_BYTE);
        ++left_;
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
    Failed(kRawTitle, kRawText, detail, FailureReason(failure));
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

// ---------------------------------------------------------------- clicks

void Panel::ShowState(StatusBox box, const ModeState& mode, const char* text) {
    if (mode.colour) window_.SetBoxColour(box, *mode.colour);
    window_.SetBoxText(box, text);
}

void Panel::Click(Control control) {
    if (Refuses()) return;
    // A click that would send to a device nobody chose sends nothing and changes nothing; it
    // says so once, though some clicks make two exchanges. The vertical recall sends on the
    // port of the last exchange.
    const int port = control == Control::RECALL_VERT ? port_.CommPort() : state.PORT_NUMBER;
    if (control != Control::STORE_VERT && NoDevice(port)) return;
    Undo undo(*this);
    if (const ModeGroup* group = FindModeGroup(control)) {
        ClickMode(*group);
    } else if (const SweepButton* sweep = FindSweepButton(control)) {
        window_.SetBoxText(kSweepBox, sweep->press_text);
        state.SWEEP_STATE = sweep->value;
        COMMAND_BYTE = static_cast<uint8_t>(sweep->value);
        SendCommand();
    } else {
        ClickOther(control);
    }
}

void Panel::ClickMode(const ModeGroup& group) {
    int16_t& field = state.*group.field;
    Advance(field, group.count);
    const ModeState* matched = group.Match(field);
    if (matched != nullptr) {
        ShowState(group.box, *matched, matched->press_text);
        COMMAND_BYTE = matched->code;
    }
    // The input selector sends only a state it knows; every other mode sends in any case, and
    // so repeats the previous byte when the field matches no state.
    if (group.sends_only_on_match && matched == nullptr) return;
    SendCommand();
}

void Panel::ClickOther(Control control) {
    PanelState& s = state;
    switch (control) {
        case Control::WFM_VECT:
            // A press while the other group is shown only switches the box back to this one.
            if (s.FORMAT_SELECT > 1) {
                Advance(s.WFM_VECT_STATE, kWfmVect.count);
            } else {
                s.FORMAT_SELECT = 2;
            }
            SelectFormat(kWfmVect, &ModeState::press_text);
            SendCommand();
            break;
        case Control::TOP_BTM:
            if (s.FORMAT_SELECT < 2) {
                Advance(s.TOP_BTM_STATE, kTopBtm.count);
            } else {
                s.FORMAT_SELECT = 1;
            }
            SelectFormat(kTopBtm, &ModeState::press_text);
            SendCommand();
            break;
        case Control::HALF:
            s.FORMAT_SELECT = 1;
            if (SelectFormat(kTopBtm, &ModeState::press_text)) SendCommand();
            Advance(s.HALF_STATE, kHalf.count);
            SelectFormat(kHalf, &ModeState::press_text);
            SendCommand();
            break;
        case Control::RECALL_HORZ:
            COMMAND_BYTE = code::HORZ_RECALL;
            SendCommand();
            window_.Beep();
            break;
        case Control::RECALL_PHASE:
            COMMAND_BYTE = code::PHASE_RECALL;
            SendCommand();
            s.PHASE_LEVEL = 128;
            window_.Beep();
            break;
        case Control::STORE_VERT:
            if (FileOperation("WRITE", kVertFile, [&] { files_.WriteVert(s.SHIFT_LEVEL); })) {
                window_.Beep();
            }
            break;
        case Control::RECALL_VERT:
            RecallVert();
            break;
        default:
            break;
    }
}

void Panel::RecallVert() {
    if (!FileOperation("READ", kVertFile, [&] { files_.ReadVert(state.SHIFT_LEVEL); })) return;
    // The port control keeps the port number and line settings of its last exchange.
    try {
        LevelByte(state.SHIFT_LEVEL);  // a stored value with no byte sends nothing
        OpenPortControl();
        OutputLevel(code::SHIFT_PREFIX, state.SHIFT_LEVEL);
        port_.SetPortOpen(false);
    } catch (const std::runtime_error& e) {  // LinkError, or a stored value with no byte
        ReportLinkFailure(kSendCommandTitle, kSendCommandText, e, port_.CommPort());
        ClosePortControlAfterFailure();
        return;
    }
    window_.Beep();
}

// ---------------------------------------------------------------- press and hold

void Panel::Press(Arrow arrow) {
    if (Refuses()) return;
    const ArrowStep& step = ArrowStepOf(arrow);
    HELD_FLAG = true;
    ++holding_;
    for (;;) {
        int windows_open = window_.RunPendingEvents();
        if (!HELD_FLAG || windows_open == 0) break;
        Step(step);
    }
    if (--holding_ == 0) raw_.Close();
}

void Panel::Release() {
    HELD_FLAG = false;
}

void Panel::Tap(Arrow arrow) {
    if (Refuses()) return;
    StepOnce(ArrowStepOf(arrow));
}

void Panel::Step(const ArrowStep& step) {
    // Said once, and the hold ends: a step's prefix and value would each fail.
    if (NoDevice(state.PORT_NUMBER)) {
        HELD_FLAG = false;
        return;
    }
    Undo undo(*this);
    const RawMode mode = step.gain != nullptr ? RawMode::Reporting : RawMode::Quiet;
    if (step.level == nullptr && step.gain == nullptr) {  // a cursor step is one byte
        COMMAND_BYTE = step.code;
        SendRawByte(mode);
        return;
    }
    int value;
    if (step.level != nullptr) {
        int16_t& level = state.*step.level;
        level = static_cast<int16_t>(Clamp(level + step.delta, kLevelTop));
        value = level;
    } else {
        int16_t& gain = gains.*step.gain;
        // A gain nobody set is trimmed from 0. Should nothing leave, the step is undone and the
        // gain stays not set.
        const int from = GainSet(gain) ? gain : 0;
        gain = static_cast<int16_t>(Clamp(from + step.delta, kGainTop));
        value = HalfToEven(gain);
        if (step.gain == &AudioGains::LEFT_GAIN && state.IN_AB_STATE == 1) value += 128;
    }
    // A value byte goes only where its prefix went. When the prefix did not leave, the value
    // is not sent (alone, the instrument would take it for a command): it fails at once, with
    // the prefix's failure, its beep and message. The failure has already ended the hold.
    COMMAND_BYTE = step.code;
    std::optional<LinkError> failure = TryRawByte(Role::Prefix);
    if (failure) {
        RawSendFailed(mode, *failure);
        COMMAND_BYTE = static_cast<uint8_t>(value);
        RawSendFailed(mode, *failure);
        return;
    }
    Line& line = LineOf(raw_device_);
    line.tail = LevelPair{step.code, static_cast<uint8_t>(value)};
    COMMAND_BYTE = static_cast<uint8_t>(value);
    failure = TryRawByte(Role::Value);
    if (failure) {
        // The prefix may be on the line, waiting for this value: what that device's line is
        // owed goes first at its next opening.
        raw_.Close();
        Owe(line, raw_port_, raw_device_, *failure, raw_.Discarded(), raw_.Lost());
        RawSendFailed(mode, *failure);
    }
}

void Panel::StepOnce(const ArrowStep& step) {
    // Counted as a hold, so that prefix and value go on one opening of the device: closed in
    // between, a stuck line could throw the prefix away and still take the value after a reopen.
    ++holding_;
    Step(step);
    if (--holding_ == 0) raw_.Close();
}

void Panel::SetLevel(Level level, int value) {
    if (Refuses()) return;
    static constexpr int16_t PanelState::*kLevels[] = {
        &PanelState::GRAT_LEVEL, &PanelState::SHIFT_LEVEL, &PanelState::PHASE_LEVEL};
    static constexpr uint8_t kPrefixes[] = {code::GRAT_PREFIX, code::SHIFT_PREFIX,
                                            code::PHASE_PREFIX};
    const auto i = static_cast<size_t>(level);
    // One step from where the level is to the value: the hold's own step, bytes and reports.
    StepOnce(
        ArrowStep{kPrefixes[i], Clamp(value, kLevelTop) - state.*kLevels[i], kLevels[i], nullptr});
}

void Panel::SetGain(Side side, int value) {
    if (Refuses()) return;
    int16_t AudioGains::*gain =
        side == Side::LEFT ? &AudioGains::LEFT_GAIN : &AudioGains::RIGHT_GAIN;
    const uint8_t prefix = side == Side::LEFT ? code::LEFT_GAIN_PREFIX : code::RIGHT_GAIN_PREFIX;
    const int16_t now = gains.*gain;
    StepOnce(ArrowStep{prefix, Clamp(value, kGainTop) - (GainSet(now) ? now : 0), nullptr, gain});
    KeepGains();
}

// ---------------------------------------------------------------- full-state transmission

void Panel::Tick() {
    TICK_FLAG = true;
}

void Panel::WaitTick() {
    // Sleeps in the event loop rather than spinning on it: the timer's tick wakes it.
    while (!TICK_FLAG) window_.WaitForEvents();
    TICK_FLAG = false;
}

void Panel::TransmitAll() {
    struct Guard {
        int& count;
        explicit Guard(int& c) : count(c) { ++count; }
        ~Guard() { --count; }
    } guard(transmitting_);

    PanelState& s = state;
    ShowOptions();

    try {
        port_.SetCommPort(s.PORT_NUMBER);
        port_.SetSettings(kLineSettings);
        OpenPortControl();

        OutputLevel(code::GRAT_PREFIX, s.GRAT_LEVEL);
        if (s.SHIFT_LEVEL > kLevelTop) s.SHIFT_LEVEL = kLevelTop;
        OutputLevel(code::SHIFT_PREFIX, s.SHIFT_LEVEL);
        OutputLevel(code::PHASE_PREFIX, s.PHASE_LEVEL);
        Output(code::HORZ_RECALL);
        WaitTick();

        for (const TransmitGroup& group : kTransmitOrder) {
            TransmitGroupOf(group, true);
            WaitTick();
        }

        Output(TERMINATOR);
        port_.SetPortOpen(false);
    } catch (const std::runtime_error& e) {  // LinkError, or a level or sweep value with no byte
        ReportLinkFailure(kTransmitTitle, kTransmitText, e, state.PORT_NUMBER);
        ClosePortControlAfterFailure();
    }
}

void Panel::ShowOptions() {
    const PanelState& s = state;
    if (s.BEEP_STATE == 0) window_.SetChecked(MenuItem::BEEPCOM, false);
    if (s.BEEP_STATE == 1) window_.SetChecked(MenuItem::BEEPCOM, true);
    for (int i = 1; i <= 4; ++i) window_.SetChecked(PortItem(i), false);
    if (s.PORT_NUMBER >= 1 && s.PORT_NUMBER <= 4) window_.SetChecked(PortItem(s.PORT_NUMBER), true);
}

void Panel::ShowAll() {
    ShowOptions();
    for (const TransmitGroup& group : kTransmitOrder) TransmitGroupOf(group, false);
}

void Panel::TransmitGroupOf(const TransmitGroup& group, bool send) {
    switch (group.kind) {
        case TransmitGroup::Mode:
            TransmitMode(*group.mode, send);
            break;
        case TransmitGroup::Format:
            TransmitFormat(send);
            break;
        case TransmitGroup::Sweep:
            TransmitSweep(send);
            break;
    }
}

void Panel::TransmitMode(const ModeGroup& group, bool send) {
    const int16_t field = state.*group.field;
    if (const ModeState* matched = group.Match(field)) {
        ShowState(group.box, *matched, matched->sent_text);
        if (send) Output(matched->code);
    }
}

void Panel::TransmitFormat(bool send) {
    // The size goes before top/bottom here, the reverse of the SIZE button.
    if (state.FORMAT_SELECT == 1) {
        SelectFormat(kHalf, &ModeState::sent_text);
        if (send) Output(COMMAND_BYTE);
        SelectFormat(kTopBtm, &ModeState::sent_text);
    } else if (state.FORMAT_SELECT == 2) {
        SelectFormat(kWfmVect, &ModeState::sent_text);
    }
    if (send) Output(COMMAND_BYTE);
}

bool Panel::SelectFormat(const ModeGroup& group, const char* ModeState::*text) {
    const ModeState* matched = group.Match(state.*group.field);
    if (matched == nullptr) return false;
    if (matched->*text != nullptr) window_.SetBoxText(kFormatBox, matched->*text);
    COMMAND_BYTE = matched->code;
    return true;
}

void Panel::TransmitSweep(bool send) {
    const int16_t value = state.SWEEP_STATE;
    if (const SweepButton* sweep = FindSweepValue(value))
        window_.SetBoxText(kSweepBox, sweep->sent_text);
    if (send) Output(LevelByte(value));  // a value with no byte ends the exchange
}

// ---------------------------------------------------------------- files

bool Panel::FileOperation(const char* verb, const std::string& file,
                          const std::function<void()>& operation,
                          const std::filesystem::path& folder) {
    try {
        operation();
        return true;
    } catch (const StorageError& e) {
        ReportFileError(std::string("CAN'T ") + verb + " THE FILE " + file + "\n" + e.reason(),
                        folder, std::string("can't ") + verb + " " + file + ": " + e.reason());
        return false;
    }
}

void Panel::ReportFileError(const std::string& what, const std::filesystem::path& folder,
                            std::string reason) {
    const std::string text =
        what + "\nIN THE FOLDER " + (folder.empty() ? files_.folder() : folder).string();
    if (reason.empty()) {
        reason = what;
        std::replace(reason.begin(), reason.end(), '\n', ' ');
    }
    Failed(kFileTitle, text, {}, std::move(reason));
    window_.Beep();
    window_.Critical(kFileTitle, text, {});
}

void Panel::SaveMemory(int n) {
    if (Refuses() || n < 1 || n > 8) return;
    FileOperation("WRITE", MemoryFile(n), [&] { files_.WriteRecord(MemoryFile(n), state); });
}

void Panel::RecallMemory(int n) {
    if (Refuses() || n < 1 || n > 8) return;
    Undo undo(*this);
    if (!FileOperation("READ", MemoryFile(n), [&] { files_.ReadRecord(MemoryFile(n), state); })) {
        return;
    }
    TransmitAll();
}

std::string Panel::ReadHelp(const std::filesystem::path& path) {
    std::string text;
    FileOperation(
        "READ", path.filename().string(), [&] { text = ReadHelpText(path); }, path.parent_path());
    return text;
}

// ---------------------------------------------------------------- start-up and shut-down

bool Panel::MakeStarterSetup() {
    if (files_.Has(kSettingsFile)) return false;
    state = StarterState();
    return FileOperation("WRITE", kSettingsFile,
                         [&] { files_.WriteRecord(kSettingsFile, StarterState()); });
}

Panel::Record Panel::ReadAtStart(const char* file, const std::function<void()>& read) {
    if (!files_.Has(file)) return Record::Absent;
    return FileOperation("READ", file, read) ? Record::Read : Record::Unreadable;
}

bool Panel::MayReplace(const char* file, Record record) {
    if (record != Record::Unreadable) return true;
    ReportFileError(
        std::string("THE FILE ") + file + " WAS LEFT AS IT WAS:\nIT COULD NOT BE READ AT START-UP",
        {});
    return false;
}

void Panel::StartUp() {
    // Both records are read, each failure reported on its own.
    // A damaged record (short, or a gain out of range) counts as one that could not be read:
    // nothing of it is sent, and it is never written over. An empty TELVIS.SET is damaged too,
    // since the panel's setup cannot be known from it; an empty gains file only says that no
    // gain was ever set.
    settings_record_ = ReadAtStart(kSettingsFile, [&] {
        if (!files_.ReadRecord(kSettingsFile, state))
            throw StorageError(kSettingsFile, "an empty file");
    });
    gains_record_ = ReadAtStart(kGainsFile, [&] { files_.ReadGains(gains); });
    if (settings_record_ == Record::Unreadable) {
        // The panel does not know the setup, so it sends none and its boxes stay empty. The
        // controls act from the starter setup, on COM1, as after a failed start-up.
        state = StarterState();
        ShowOptions();
        return;
    }
    // Nothing goes to a device nobody chose: the operator is asked for it, and until he has
    // chosen one the panel shows its record without sending it, and without a failure box.
    if (port_.Unchosen(state.PORT_NUMBER) && !(choose_device && choose_device(state.PORT_NUMBER))) {
        ShowAll();
        return;
    }
    try {
        port_.SetCommPort(state.PORT_NUMBER);
        port_.SetSettings(kStartupLineSettings);
        OpenPortControl();
        // A gain nobody set is not sent: the instrument keeps its own.
        if (GainSet(gains.LEFT_GAIN))
            OutputLevel(code::LEFT_GAIN_PREFIX, HalfToEven(gains.LEFT_GAIN));
        if (GainSet(gains.RIGHT_GAIN))
            OutputLevel(code::RIGHT_GAIN_PREFIX, HalfToEven(gains.RIGHT_GAIN));
        port_.SetPortOpen(false);
    } catch (const std::runtime_error& e) {  // LinkError, or a gain with no byte
        ReportLinkFailure(kStartupTitle, kStartupText, e, state.PORT_NUMBER);
        ClosePortControlAfterFailure();
        return;
    }
    TransmitAll();
}

// A file that cannot be written is reported, and the closing bytes still go: the instrument is
// never left waiting because the disk failed.
// A record that could not be read at start-up is left as it was, never replaced with values
// the panel made up.
void Panel::ShutDown() {
    if (MayReplace(kSettingsFile, settings_record_)) {
        FileOperation("WRITE", kSettingsFile, [&] { files_.WriteRecord(kSettingsFile, state); });
    }
    if (port_.Unchosen(state.PORT_NUMBER)) return;  // the closing bytes go to no default
    COMMAND_BYTE = TERMINATOR;
    SendCommand();
}

void Panel::KeepGains() {
    if (!MayReplace(kGainsFile, gains_record_)) return;
    if (!GainSet(gains.LEFT_GAIN) && !GainSet(gains.RIGHT_GAIN)) return;
    FileOperation("WRITE", kGainsFile, [&] { files_.WriteGains(gains); });
}

void Panel::CloseCalibration() {
    KeepGains();
    if (port_.Unchosen(state.PORT_NUMBER)) return;
    COMMAND_BYTE = TERMINATOR;
    SendRawByte(RawMode::Reporting);
}

}  // namespace telvis
