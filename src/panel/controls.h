// What each mode control shows and sends, state by state. The same tables serve a click and the
// full-state transmission, which shows some states with other blanks.
#pragma once

#include <array>
#include <optional>

#include "panel/panel.h"

namespace telvis {

// One state of a mode control: the box text a click shows, the box text the full-state
// transmission shows, an optional colour and the command code. The two texts differ in spacing for
// some states; CALIB's ON is " ON" on a click and "  ON" when sent.
struct ModeState {
    const char* press_text;  // shown by a click
    const char* sent_text;   // shown by the full-state transmission
    std::optional<Colour> colour;
    uint8_t code;
};

// A mode control and its states in order. A PanelState field value v, counted from 1, selects
// states[v-1]. count tells how many of the three slots are used, and box is the number of the
// status box the texts go to.
struct ModeGroup {
    Control control;
    int16_t PanelState::*field;
    StatusBox box;
    int count;
    std::array<ModeState, 3> states;

    // Zero, negative values and anything above count give null. For example, CALIB has a count of
    // 2 and gives null for 3, even though states has a third, default slot.
    const ModeState* Match(int value) const {
        return value >= 1 && value <= count ? &states[value - 1] : nullptr;
    }
};

// Stands in the tables' colour slot for states shown without a colour.
inline constexpr std::nullopt_t kNoColour = std::nullopt;

// The order matters beyond this table. ShownFor lists these groups by index, and kTransmitOrder
// points at entries by index with comments naming each, so moving or inserting a group changes
// what those indices mean.
inline constexpr std::array<ModeGroup, 12> kModeGroups = {{
    {Control::SYN,
     &PanelState::SYN_STATE,
     1,
     3,
     {{{"  INT", "  INT", kGreen, code::SYNC_INT},
       {"  EXT", "  EXT", kRed, code::SYNC_EXT},
       {"  HFT", "  HFT", kGrey, code::SYNC_HFT}}}},
    {Control::CALIB,
     &PanelState::CALIB_STATE,
     2,
     2,
     {{{" OFF", " OFF", kGreen, code::CAL_OFF}, {" ON", "  ON", kRed, code::CAL_ON}}}},
    {Control::MIX,
     &PanelState::MIX_STATE,
     4,
     3,
     {{{" NORM", " NORM", kGreen, code::MIX_NORM},
       {"  MIX", "  MIX", kRed, code::MIX_MIX},
       {"  BLK", "  BLK", kRed, code::MIX_BLK}}}},
    {Control::IN_AB,
     &PanelState::IN_AB_STATE,
     14,
     2,
     {{{"    A", "    A", kNoColour, code::INPUT_A},
       {"    B", "    B", kNoColour, code::INPUT_B}}}},
    {Control::FILTER,
     &PanelState::FILTER_STATE,
     5,
     3,
     {{{" FLAT", " FLAT", kGreen, code::FILTER_FLAT},
       {" LPASS", " LPASS", kRed, code::FILTER_LPASS},
       {" CPASS", " CPASS", kRed, code::FILTER_CPASS}}}},
    {Control::VERT_GAIN,
     &PanelState::VERT_GAIN_STATE,
     6,
     2,
     {{{"  1.0", "  1.0", kGreen, code::VERT_GAIN_1},
       {"  VAR", "  VAR", kRed, code::VERT_GAIN_VAR}}}},
    {Control::ON_OFF_COM,
     &PanelState::ON_OFF_STATE,
     13,
     2,
     {{{" OFF", " OFF", kRed, code::DISPLAY_OFF}, {"  ON", "  ON", kGreen, code::DISPLAY_ON}}}},
    {Control::PHASE_GAIN,
     &PanelState::PHASE_GAIN_STATE,
     8,
     3,
     {{{"  100%", "  100%", kGreen, code::PHASE_GAIN_100},
       {"   75%", "   75%", kGreen, code::PHASE_GAIN_75},
       {"     M", "     M", kRed, code::PHASE_GAIN_M}}}},
    {Control::PERSISTANCE,
     &PanelState::PERSISTANCE_STATE,
     9,
     3,
     {{{"  RUN", "  RUN", kGreen, code::PERSIST_RUN},
       {"  FRZ", "  FRZ", kRed, code::PERSIST_FRZ},
       {"STORE", "STORE", kRed, code::PERSIST_STORE}}}},
    {Control::PPM_VU,
     &PanelState::PPM_VU_STATE,
     11,
     2,
     {{{"   PPM", "   PPM", kNoColour, code::METER_PPM},
       {"     VU", "     VU", kNoColour, code::METER_VU}}}},
    {Control::PAL_SW,
     &PanelState::PAL_SW_STATE,
     12,
     2,
     {{{"  OFF", "    OFF", kGreen, code::PAL_SW_OFF}, {"  ON", "    ON", kRed, code::PAL_SW_ON}}}},
    {Control::AUDIO,
     &PanelState::AUDIO_STATE,
     10,
     2,
     {{{"     ON", "    ON", kGreen, code::AUDIO_ON},
       {"    OFF", "  OFF", kGreen, code::AUDIO_OFF}}}},
}};

// Searches only the twelve groups above, so the two format controls and the size give null here.
inline const ModeGroup* FindModeGroup(Control control) {
    for (const ModeGroup& group : kModeGroups) {
        if (group.control == control) return &group;
    }
    return nullptr;
}

// The format group: two modes share Text3, and the size state has no box.
inline constexpr StatusBox kFormatBox = 3;
// WFM_VECT and TOP_BTM both write to box 3, and FORMAT_SELECT in the state picks which of the two
// the format box shows.
inline constexpr ModeGroup kWfmVect = {Control::WFM_VECT,
                                       &PanelState::WFM_VECT_STATE,
                                       kFormatBox,
                                       3,
                                       {{{"  WFM", "  WFM", kNoColour, code::FORMAT_WFM},
                                         {"  VEC", "  VEC", kNoColour, code::FORMAT_VEC},
                                         {" BOTH", " BOTH", kNoColour, code::FORMAT_BOTH}}}};
inline constexpr ModeGroup kTopBtm = {Control::TOP_BTM,
                                      &PanelState::TOP_BTM_STATE,
                                      kFormatBox,
                                      2,
                                      {{{"   TOP", "  TOP", kNoColour, code::FORMAT_TOP},
                                        {"   BTM", "  BTM", kNoColour, code::FORMAT_BTM}}}};
// Box 0 and null texts: the size control shows in no box, and ShownFor writes its value as a
// number instead.
inline constexpr ModeGroup kHalf = {
    Control::HALF,
    &PanelState::HALF_STATE,
    0,
    2,
    {{{nullptr, nullptr, kNoColour, code::SIZE_1}, {nullptr, nullptr, kNoColour, code::SIZE_2}}}};

// The command set's count of each control's states is this table's.
constexpr bool StatesAgree() {
    // Runs at compile time through the static_assert below, so a count that differs from StatesOf
    // for the same control stops the build.
    for (const ModeGroup& group : kModeGroups) {
        if (StatesOf(group.control) != group.count) return false;
    }
    for (const ModeGroup* group : {&kWfmVect, &kTopBtm, &kHalf}) {
        if (StatesOf(group->control) != group->count) return false;
    }
    return true;
}
static_assert(StatesAgree());

// value is at once the SWEEP_STATE value and the command code, 1 to 6 in table order.
struct SweepButton {
    Control control;
    int16_t value;  // also the command code
    const char* press_text;
    const char* sent_text;
};

// The status box that the sweep buttons' texts go to.
inline constexpr StatusBox kSweepBox = 7;
inline constexpr std::array<SweepButton, 6> kSweepButtons = {{
    {Control::H, 1, "    H", "    H"},
    {Control::V, 2, "    V", "    V"},
    {Control::HMAG, 3, " HMAG", "  HMAG"},
    {Control::VMAG, 4, " VMAG", "  VMAG"},
    {Control::H2, 5, "   2H", "  2H"},
    {Control::V2, 6, "   2V", "  2V"},
}};

// The table must hold exactly one button for each sweep state the command set counts.
static_assert(kSweepButtons.size() == kSweepStates);

// Gives null for a control that is not a sweep button.
inline const SweepButton* FindSweepButton(Control control) {
    for (const SweepButton& b : kSweepButtons) {
        if (b.control == control) return &b;
    }
    return nullptr;
}

// Gives null for a value outside 1 to 6, as ShownFor relies on.
inline const SweepButton* FindSweepValue(int value) {
    for (const SweepButton& b : kSweepButtons) {
        if (b.value == value) return &b;
    }
    return nullptr;
}

// The groups of the full-state transmission after the levels, in the order they go out.
struct TransmitGroup {
    // Mode entries point at their ModeGroup. Format and Sweep have no single ModeGroup, so mode is
    // null for them.
    enum Kind { Mode, Format, Sweep } kind;
    const ModeGroup* mode;
};

// Fourteen entries: the twelve mode groups in table order, with the format group inserted after
// calibration and the sweep group after vertical gain.
inline constexpr std::array<TransmitGroup, 14> kTransmitOrder = {{
    {TransmitGroup::Mode, &kModeGroups[0]},  // sync
    {TransmitGroup::Mode, &kModeGroups[1]},  // calibration
    {TransmitGroup::Format, nullptr},
    {TransmitGroup::Mode, &kModeGroups[2]},  // mix
    {TransmitGroup::Mode, &kModeGroups[3]},  // input
    {TransmitGroup::Mode, &kModeGroups[4]},  // filter
    {TransmitGroup::Mode, &kModeGroups[5]},  // vertical gain
    {TransmitGroup::Sweep, nullptr},
    {TransmitGroup::Mode, &kModeGroups[6]},   // display on/off
    {TransmitGroup::Mode, &kModeGroups[7]},   // phase gain
    {TransmitGroup::Mode, &kModeGroups[8]},   // persistence
    {TransmitGroup::Mode, &kModeGroups[9]},   // meter
    {TransmitGroup::Mode, &kModeGroups[10]},  // PAL switch
    {TransmitGroup::Mode, &kModeGroups[11]},  // audio
}};

// The arrow buttons: what one step of a hold changes and sends.
struct ArrowStep {
    // A level or gain arrow keeps its prefix here. A cursor arrow keeps its step code and has a
    // delta of 0.
    uint8_t code;  // prefix, or the cursor step
    int delta;
    // At most one of level and gain is set; a cursor row leaves both null.
    int16_t PanelState::*level;  // the level it steps, or
    int16_t AudioGains::*gain;   // the gain it steps; neither for a cursor button
};

// The table is indexed by the Arrow's numeric value, so its rows must follow the enum order the
// trailing comments name, and arrow must be one of these twelve.
inline const ArrowStep& ArrowStepOf(Arrow arrow) {
    static constexpr ArrowStep kSteps[] = {
        {code::GRAT_PREFIX, +1, &PanelState::GRAT_LEVEL, nullptr},        // GRAT_UP_COM
        {code::GRAT_PREFIX, -1, &PanelState::GRAT_LEVEL, nullptr},        // GRAT_DWN_COM
        {code::SHIFT_PREFIX, +1, &PanelState::SHIFT_LEVEL, nullptr},      // SHIFTUP_COM
        {code::SHIFT_PREFIX, -1, &PanelState::SHIFT_LEVEL, nullptr},      // SHIFTDWN_COM
        {code::PHASE_PREFIX, +1, &PanelState::PHASE_LEVEL, nullptr},      // PHASE_CCW_COM
        {code::PHASE_PREFIX, -1, &PanelState::PHASE_LEVEL, nullptr},      // PHASE_CW_COM
        {code::CURSOR_RIGHT, 0, nullptr, nullptr},                        // CUR_RIGHT_COM
        {code::CURSOR_LEFT, 0, nullptr, nullptr},                         // CUR_LEFT_COM
        {code::LEFT_GAIN_PREFIX, +1, nullptr, &AudioGains::LEFT_GAIN},    // LEFT_AUD_UP
        {code::LEFT_GAIN_PREFIX, -1, nullptr, &AudioGains::LEFT_GAIN},    // LEFT_AUD_DWN
        {code::RIGHT_GAIN_PREFIX, +1, nullptr, &AudioGains::RIGHT_GAIN},  // RIGHT_AUD_UP
        {code::RIGHT_GAIN_PREFIX, -1, nullptr, &AudioGains::RIGHT_GAIN},  // RIGHT_AUD_DWN
    };
    // For example, index 1 (GRAT_DWN_COM) steps GRAT_LEVEL down by one under the GRAT prefix.
    return kSteps[static_cast<int>(arrow)];
}

}  // namespace telvis
