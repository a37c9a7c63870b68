// The full-state transmission: every group's state shown and its bytes sent, paced by the
// timer; and the same showing with nothing sent.
#include "panel/panel_parts.h"

namespace telvis {

namespace {

constexpr const char* kTransmitTitle = "CAN'T OPEN THE RECALLED SERIAL PORT";
constexpr const char* kTransmitText =
    "Use 'Options' bar to select the port\n"
    "you have connecteed to the TELVIS.\n";

}  // namespace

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
    // The size goes before top/bottom here, the reverse of the SIZE button. A field that
    // matches no state sends nothing, as a group that selects neither (FORMAT_SELECT 0 in an
    // old record): never again whatever COMMAND_BYTE held before.
    if (state.FORMAT_SELECT == 1) {
        if (SelectFormat(kHalf, &ModeState::sent_text) && send) Output(COMMAND_BYTE);
        if (SelectFormat(kTopBtm, &ModeState::sent_text) && send) Output(COMMAND_BYTE);
    } else if (state.FORMAT_SELECT == 2) {
        if (SelectFormat(kWfmVect, &ModeState::sent_text) && send) Output(COMMAND_BYTE);
    }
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

}  // namespace telvis
