// A held arrow: the hold loop until release, one step of a level or gain, a tap, a counted
// run of steps, and a level or gain set at once.
#include "panel/panel_parts.h"

namespace telvis {

namespace {

int Clamp(int value, int top) {
    return value < 0 ? 0 : (value > top ? top : value);
}

}  // namespace

void Panel::Press(Arrow arrow) {
    if (Refuses()) return;
    const ArrowStep& step = ArrowStepOf(arrow);
    HELD_FLAG = true;
    ++holding_;
    for (;;) {
        // The line's turn first, then the events: a release that came while the previous value
        // waited for the line is seen before the next prefix is committed to it.
        raw_.WaitTurn();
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

void Panel::Steps(Arrow arrow, int count) {
    if (Refuses() || count <= 0) return;
    const ArrowStep& step = ArrowStepOf(arrow);
    // Run as a hold runs (its failures end it the same way), counted instead of released.
    HELD_FLAG = true;
    ++holding_;
    for (int i = 0; i < count; ++i) {
        raw_.WaitTurn();
        const int windows_open = window_.RunPendingEvents();
        if (!HELD_FLAG || windows_open == 0) break;
        Step(step);
    }
    HELD_FLAG = false;
    if (--holding_ == 0) raw_.Close();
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
    line.Begin(LevelPair{step.code, static_cast<uint8_t>(value)});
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

}  // namespace telvis
