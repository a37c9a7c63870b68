// A click on a control: the mode groups, the format group, the sweep and the recalls.
#include <functional>

#include "panel/panel_parts.h"

namespace telvis {

namespace {

// Mode fields advance by one and wrap past their last state to 1. The arithmetic is done in int
// so that a damaged field at the top of its 16 bits wraps to 1 like any other value above the top.
void Advance(int16_t& field, int states) {
    int next = field + 1;
    field = static_cast<int16_t>(next > states ? 1 : next);
}

}  // namespace

void Panel::ShowState(StatusBox box, const ModeState& mode, const char* text) {
    if (mode.colour) window_.SetBoxColour(box, *mode.colour);
    window_.SetBoxText(box, text);
}

void Panel::Click(Control control) {
    if (Refuses()) return;
    // A click that would send to a device nobody chose sends nothing and changes nothing; it
    // says so once, though some clicks make two exchanges.
    if (control != Control::STORE_VERT && NoDevice(state.PORT_NUMBER)) return;
    Undo undo(*this);
    ClickOnce(control);
}

void Panel::SetState(Control control, int target) {
    if (Refuses()) return;
    PanelState& s = state;
    // The state a press leaves behind it: the one before `target`, wrapping.
    auto before = [target](int count) {
        return static_cast<int16_t>(target > 1 ? target - 1 : count);
    };
    bool already = false;
    std::function<void()> put;  // the field as it must be for one press to land on `target`
    Control pressed = control;
    if (const ModeGroup* group = FindModeGroup(control)) {
        if (!group->Match(target)) return;
        already = s.*group->field == target;
        put = [&, group] { s.*group->field = before(group->count); };
    } else if (FindSweepButton(control)) {
        const SweepButton* button = FindSweepValue(target);
        if (button == nullptr) return;
        already = s.SWEEP_STATE == target;
        pressed = button->control;
        put = [] {};
    } else if (control == Control::WFM_VECT) {
        if (!kWfmVect.Match(target)) return;
        // A press while the other group is shown only switches the box back to this one.
        already = s.FORMAT_SELECT == 2 && s.WFM_VECT_STATE == target;
        put = [&] { s.WFM_VECT_STATE = s.FORMAT_SELECT > 1 ? before(kWfmVect.count) : target; };
    } else if (control == Control::TOP_BTM) {
        if (!kTopBtm.Match(target)) return;
        already = s.FORMAT_SELECT < 2 && s.TOP_BTM_STATE == target;
        put = [&] { s.TOP_BTM_STATE = s.FORMAT_SELECT < 2 ? before(kTopBtm.count) : target; };
    } else if (control == Control::HALF) {
        if (!kHalf.Match(target)) return;
        already = s.HALF_STATE == target;
        put = [&] { s.HALF_STATE = before(kHalf.count); };
    } else {
        return;  // a control that keeps no state
    }
    if (already || NoDevice(s.PORT_NUMBER)) return;
    Undo undo(*this);
    put();
    ClickOnce(pressed);
}

void Panel::ClickOnce(Control control) {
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
    // A field that matches no state (a negative one from a damaged record) has no code: the
    // press sends nothing, rather than whatever COMMAND_BYTE last held (a level's value, which
    // the instrument would read as a command, or a prefix, which would make it take the next
    // byte for a value).
    if (matched == nullptr) return;
    ShowState(group.box, *matched, matched->press_text);
    COMMAND_BYTE = matched->code;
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
            if (SelectFormat(kWfmVect, &ModeState::press_text)) SendCommand();
            break;
        case Control::TOP_BTM:
            if (s.FORMAT_SELECT < 2) {
                Advance(s.TOP_BTM_STATE, kTopBtm.count);
            } else {
                s.FORMAT_SELECT = 1;
            }
            if (SelectFormat(kTopBtm, &ModeState::press_text)) SendCommand();
            break;
        case Control::HALF:
            s.FORMAT_SELECT = 1;
            if (SelectFormat(kTopBtm, &ModeState::press_text)) SendCommand();
            Advance(s.HALF_STATE, kHalf.count);
            if (SelectFormat(kHalf, &ModeState::press_text)) SendCommand();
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
    // On the port the operator chose, as every other exchange.
    try {
        LevelByte(state.SHIFT_LEVEL);  // a stored value with no byte sends nothing
        port_.SetCommPort(state.PORT_NUMBER);
        port_.SetSettings(kLineSettings);
        OpenPortControl();
        OutputLevel(code::SHIFT_PREFIX, state.SHIFT_LEVEL);
        port_.SetPortOpen(false);
    } catch (const std::runtime_error& e) {  // LinkError, or a stored value with no byte
        ReportLinkFailure(kSendCommandTitle, kSendCommandText, e, state.PORT_NUMBER);
        ClosePortControlAfterFailure();
        return;
    }
    window_.Beep();
}

}  // namespace telvis
