#include "panel/panel.h"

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

// ---------------------------------------------------------------- senders, port, beep

void Panel::OpenPortControl() {
    // The port control and a held raw stream exclude each other on the device; the exchange wins.
    raw_.Close();
    if (!port_.PortOpen()) port_.SetPortOpen(true);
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

void Panel::Failed(const char* title, const std::string& text, const std::string& detail,
                   std::string reason) {
    if (!on_failure) return;
    if (reason.empty()) {
        // The detail's "Reason: " line, else its first line.
        const size_t at = detail.find("Reason: ");
        const size_t from = at == std::string::npos ? 0 : at + 8;
        reason = detail.substr(from, detail.find('\n', from) - from);
    }
    on_failure(Failure{title, text, detail, std::move(reason)});
}

void Panel::ReportLinkFailure(const char* title, const char* text, const std::string& detail) {
    Failed(title, text, detail, {});
    window_.Beep();
    window_.Critical(title, text, detail);
}

void Panel::SendCommand() {
    try {
        port_.SetCommPort(state.PORT_NUMBER);
        port_.SetSettings(kLineSettings);
        OpenPortControl();
        port_.Output(COMMAND_BYTE);
        port_.Output(TERMINATOR);
        port_.SetPortOpen(false);
    } catch (const LinkError& e) {
        ReportLinkFailure(kSendCommandTitle, kSendCommandText, FailureDetail(e, state.PORT_NUMBER));
        // Left open, the port would make every later exchange fail as well.
        ClosePortControlAfterFailure();
        return;
    }
    if (window_.Checked(MenuItem::BEEPCOM)) window_.Beep();
}

void Panel::SendRawByte(RawMode mode) {
    try {
        // The device stays open for the length of a hold; a port chosen meanwhile reopens it.
        if (raw_.IsOpen() && raw_port_ != state.PORT_NUMBER) raw_.Close();
        if (!raw_.IsOpen()) {
            raw_.Open(state.PORT_NUMBER);
            raw_port_ = state.PORT_NUMBER;
        }
        raw_.Write(COMMAND_BYTE);
        if (holding_ == 0) raw_.Close();
        raw_timeout_.reset();
    } catch (const LinkError& e) {
        if (e.kind() == LinkError::Kind::TimedOut) raw_timeout_ = e;
        RawSendFailed(mode, e);
    }
}

void Panel::RawSendFailed(RawMode mode, const LinkError& failure) {
    const std::string detail = FailureDetail(failure, state.PORT_NUMBER);
    Failed(kRawTitle, kRawText, detail, {});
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

// ---------------------------------------------------------------- clicks

void Panel::ShowState(StatusBox box, const ModeState& mode, const char* text) {
    if (mode.colour) window_.SetBoxColour(box, *mode.colour);
    window_.SetBoxText(box, text);
}

void Panel::Click(Control control) {
    if (Refuses()) return;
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
        COMMAND_BYTE = LevelByte(state.SHIFT_LEVEL);
        OpenPortControl();
        port_.Output(code::SHIFT_PREFIX);
        port_.Output(COMMAND_BYTE);
        port_.SetPortOpen(false);
    } catch (const std::runtime_error& e) {  // LinkError, or a stored value with no byte
        ReportLinkFailure(kSendCommandTitle, kSendCommandText, FailureDetail(e, port_.CommPort()));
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
    // Counted as a hold, so a two-byte step opens the device once.
    ++holding_;
    Step(ArrowStepOf(arrow));
    if (--holding_ == 0) raw_.Close();
}

void Panel::Step(const ArrowStep& step) {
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
        gain = static_cast<int16_t>(Clamp(gain + step.delta, kGainTop));
        value = HalfToEven(gain);
        if (step.gain == &AudioGains::LEFT_GAIN && state.IN_AB_STATE == 1) value += 128;
    }
    // Both bytes go out even when the first failed; the failure has already ended the hold.
    // But a line that took nothing for the whole write bound is not waited on a second time:
    // the value fails at once, with the same beep and message.
    COMMAND_BYTE = step.code;
    SendRawByte(mode);
    COMMAND_BYTE = static_cast<uint8_t>(value);
    if (raw_timeout_) {
        RawSendFailed(mode, *raw_timeout_);
    } else {
        SendRawByte(mode);
    }
}

void Panel::SetLevel(Level level, int value) {
    if (Refuses()) return;
    static constexpr int16_t PanelState::*kLevels[] = {
        &PanelState::GRAT_LEVEL, &PanelState::SHIFT_LEVEL, &PanelState::PHASE_LEVEL};
    static constexpr uint8_t kPrefixes[] = {code::GRAT_PREFIX, code::SHIFT_PREFIX,
                                            code::PHASE_PREFIX};
    const auto i = static_cast<size_t>(level);
    // One step from where the level is to the value: the hold's own step, bytes and reports.
    Step(ArrowStep{kPrefixes[i], Clamp(value, kLevelTop) - state.*kLevels[i], kLevels[i], nullptr});
}

void Panel::SetGain(Side side, int value) {
    if (Refuses()) return;
    int16_t AudioGains::*gain =
        side == Side::LEFT ? &AudioGains::LEFT_GAIN : &AudioGains::RIGHT_GAIN;
    const uint8_t prefix = side == Side::LEFT ? code::LEFT_GAIN_PREFIX : code::RIGHT_GAIN_PREFIX;
    Step(ArrowStep{prefix, Clamp(value, kGainTop) - gains.*gain, nullptr, gain});
    // Kept as the calibration window keeps it when it closes.
    FileOperation("WRITE", kGainsFile, [&] { files_.WriteGains(gains); });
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
    if (s.BEEP_STATE == 0) window_.SetChecked(MenuItem::BEEPCOM, false);
    if (s.BEEP_STATE == 1) window_.SetChecked(MenuItem::BEEPCOM, true);
    for (int i = 1; i <= 4; ++i) window_.SetChecked(PortItem(i), false);
    if (s.PORT_NUMBER >= 1 && s.PORT_NUMBER <= 4) window_.SetChecked(PortItem(s.PORT_NUMBER), true);

    try {
        port_.SetCommPort(s.PORT_NUMBER);
        port_.SetSettings(kLineSettings);
        OpenPortControl();

        port_.Output(code::GRAT_PREFIX);
        COMMAND_BYTE = LevelByte(s.GRAT_LEVEL);
        port_.Output(COMMAND_BYTE);
        port_.Output(code::SHIFT_PREFIX);
        if (s.SHIFT_LEVEL > kLevelTop) s.SHIFT_LEVEL = kLevelTop;
        COMMAND_BYTE = LevelByte(s.SHIFT_LEVEL);
        port_.Output(COMMAND_BYTE);
        port_.Output(code::PHASE_PREFIX);
        COMMAND_BYTE = LevelByte(s.PHASE_LEVEL);
        port_.Output(COMMAND_BYTE);
        port_.Output(code::HORZ_RECALL);
        WaitTick();

        for (const TransmitGroup& group : kTransmitOrder) {
            switch (group.kind) {
                case TransmitGroup::Mode:
                    TransmitMode(*group.mode);
                    break;
                case TransmitGroup::Format:
                    TransmitFormat();
                    break;
                case TransmitGroup::Sweep:
                    TransmitSweep();
                    break;
            }
            WaitTick();
        }

        port_.Output(TERMINATOR);
        port_.SetPortOpen(false);
    } catch (const std::runtime_error& e) {  // LinkError, or a level or sweep value with no byte
        ReportLinkFailure(kTransmitTitle, kTransmitText, FailureDetail(e, state.PORT_NUMBER));
        ClosePortControlAfterFailure();
    }
}

void Panel::TransmitMode(const ModeGroup& group) {
    const int16_t field = state.*group.field;
    if (const ModeState* matched = group.Match(field)) {
        ShowState(group.box, *matched, matched->sent_text);
        port_.Output(matched->code);
    }
}

void Panel::TransmitFormat() {
    // The size goes before top/bottom here, the reverse of the SIZE button.
    if (state.FORMAT_SELECT == 1) {
        SelectFormat(kHalf, &ModeState::sent_text);
        port_.Output(COMMAND_BYTE);
        SelectFormat(kTopBtm, &ModeState::sent_text);
    } else if (state.FORMAT_SELECT == 2) {
        SelectFormat(kWfmVect, &ModeState::sent_text);
    }
    port_.Output(COMMAND_BYTE);
}

bool Panel::SelectFormat(const ModeGroup& group, const char* ModeState::*text) {
    const ModeState* matched = group.Match(state.*group.field);
    if (matched == nullptr) return false;
    if (matched->*text != nullptr) window_.SetBoxText(kFormatBox, matched->*text);
    COMMAND_BYTE = matched->code;
    return true;
}

void Panel::TransmitSweep() {
    const int16_t value = state.SWEEP_STATE;
    if (const SweepButton* sweep = FindSweepValue(value))
        window_.SetBoxText(kSweepBox, sweep->sent_text);
    port_.Output(LevelByte(value));  // a value with no byte ends the exchange
}

// ---------------------------------------------------------------- files

bool Panel::FileOperation(const char* verb, const std::string& file,
                          const std::function<void()>& operation,
                          const std::filesystem::path& folder) {
    try {
        operation();
        return true;
    } catch (const StorageError& e) {
        const std::string text = std::string("CAN'T ") + verb + " THE FILE " + file + "\n" +
                                 e.reason() + "\nIN THE FOLDER " +
                                 (folder.empty() ? files_.folder() : folder).string();
        Failed(kFileTitle, text, {}, std::string("can't ") + verb + " " + file + ": " + e.reason());
        window_.Beep();
        window_.Critical(kFileTitle, text, {});
        return false;
    }
}

void Panel::SaveMemory(int n) {
    if (Refuses() || n < 1 || n > 8) return;
    FileOperation("WRITE", MemoryFile(n), [&] { files_.WriteRecord(MemoryFile(n), state); });
}

void Panel::RecallMemory(int n) {
    if (Refuses() || n < 1 || n > 8) return;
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

void Panel::StartUp() {
    if (!FileOperation("READ", kSettingsFile, [&] { files_.ReadRecord(kSettingsFile, state); })) {
        return;
    }
    if (!FileOperation("READ", kGainsFile, [&] { files_.ReadGains(gains); })) return;
    try {
        port_.SetCommPort(state.PORT_NUMBER);
        port_.SetSettings(kStartupLineSettings);
        OpenPortControl();
        port_.Output(code::LEFT_GAIN_PREFIX);
        COMMAND_BYTE = LevelByte(HalfToEven(gains.LEFT_GAIN));
        port_.Output(COMMAND_BYTE);
        port_.Output(code::RIGHT_GAIN_PREFIX);
        COMMAND_BYTE = LevelByte(HalfToEven(gains.RIGHT_GAIN));
        port_.Output(COMMAND_BYTE);
        port_.SetPortOpen(false);
    } catch (const std::runtime_error& e) {  // LinkError, or a gain with no byte
        ReportLinkFailure(kStartupTitle, kStartupText, FailureDetail(e, state.PORT_NUMBER));
        ClosePortControlAfterFailure();
        return;
    }
    TransmitAll();
}

// A file that cannot be written is reported, and the closing bytes still go: the instrument is
// never left waiting because the disk failed.
void Panel::ShutDown() {
    FileOperation("WRITE", kSettingsFile, [&] { files_.WriteRecord(kSettingsFile, state); });
    COMMAND_BYTE = TERMINATOR;
    SendCommand();
}

void Panel::CloseCalibration() {
    FileOperation("WRITE", kGainsFile, [&] { files_.WriteGains(gains); });
    COMMAND_BYTE = TERMINATOR;
    SendRawByte(RawMode::Reporting);
}

}  // namespace telvis
