// The panel's record of what the instrument was told. Everything else may include this header;
// it includes only the command set (protocol/commands.h).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "protocol/commands.h"

namespace telvis {

// The 22 persisted fields, in record order. Field names follow the instrument's controls.
struct PanelState {
    int16_t GRAT_LEVEL = 0;
    int16_t SHIFT_LEVEL = 0;
    int16_t PHASE_LEVEL = 0;
    int16_t PORT_NUMBER = 0;
    int16_t BEEP_STATE = 0;
    int16_t SYN_STATE = 0;
    int16_t CALIB_STATE = 0;
    int16_t FORMAT_SELECT = 0;
    int16_t WFM_VECT_STATE = 0;
    int16_t TOP_BTM_STATE = 0;
    int16_t HALF_STATE = 0;
    int16_t MIX_STATE = 0;
    int16_t FILTER_STATE = 0;
    int16_t VERT_GAIN_STATE = 0;
    int16_t SWEEP_STATE = 0;
    int16_t PHASE_GAIN_STATE = 0;
    int16_t PERSISTANCE_STATE = 0;
    int16_t PPM_VU_STATE = 0;
    int16_t PAL_SW_STATE = 0;
    int16_t AUDIO_STATE = 0;
    int16_t ON_OFF_STATE = 0;
    int16_t IN_AB_STATE = 0;

    bool operator==(const PanelState&) const = default;
};

inline constexpr int kRecordFields = 22;

// The setup of a new data folder, the instrument's normal state: port 1, beep on, every mode in
// its green or uncoloured state (the first of each, but the display ON), the waveform/vector
// group shown, the three levels at mid-range.
constexpr PanelState StarterState() {
    PanelState s;
    s.GRAT_LEVEL = s.SHIFT_LEVEL = s.PHASE_LEVEL = 128;
    s.PORT_NUMBER = 1;
    s.BEEP_STATE = 1;
    s.SYN_STATE = s.CALIB_STATE = 1;
    s.FORMAT_SELECT = 2;
    s.WFM_VECT_STATE = s.TOP_BTM_STATE = s.HALF_STATE = 1;
    s.MIX_STATE = s.FILTER_STATE = s.VERT_GAIN_STATE = s.SWEEP_STATE = s.PHASE_GAIN_STATE = 1;
    s.PERSISTANCE_STATE = s.PPM_VU_STATE = s.PAL_SW_STATE = s.AUDIO_STATE = 1;
    s.ON_OFF_STATE = 2;  // ON: the display's first state is OFF
    s.IN_AB_STATE = 1;
    return s;
}

// The fields in the order in which a settings record stores them.
inline constexpr std::array<int16_t PanelState::*, kRecordFields> kRecordOrder = {
    &PanelState::GRAT_LEVEL,       &PanelState::SHIFT_LEVEL,       &PanelState::PHASE_LEVEL,
    &PanelState::PORT_NUMBER,      &PanelState::BEEP_STATE,        &PanelState::SYN_STATE,
    &PanelState::CALIB_STATE,      &PanelState::FORMAT_SELECT,     &PanelState::WFM_VECT_STATE,
    &PanelState::TOP_BTM_STATE,    &PanelState::HALF_STATE,        &PanelState::MIX_STATE,
    &PanelState::FILTER_STATE,     &PanelState::VERT_GAIN_STATE,   &PanelState::SWEEP_STATE,
    &PanelState::PHASE_GAIN_STATE, &PanelState::PERSISTANCE_STATE, &PanelState::PPM_VU_STATE,
    &PanelState::PAL_SW_STATE,     &PanelState::AUDIO_STATE,       &PanelState::ON_OFF_STATE,
    &PanelState::IN_AB_STATE,
};

// A gain nobody has set: the panel never read it nor trimmed it, so the instrument keeps its
// own. The same number marks that side in the gains file, whose record stays two numbers. The
// calibration arrows keep every gain they set within 0..254, so a gains file never holds this
// number for a gain that was set; any other number outside 0..254 there is a damaged record.
// It is chosen far from the patterns of damage (0xFFFF, zeros, text) and with no byte of its
// own: a reader that ignored the mark would fail on it rather than send a made-up gain.
inline constexpr int16_t kGainNotSet = INT16_MIN;

struct AudioGains {
    int16_t LEFT_GAIN = 0;  // 0..254, or kGainNotSet
    int16_t RIGHT_GAIN = 0;

    bool operator==(const AudioGains&) const = default;
};

inline constexpr AudioGains kGainsNotSet = {kGainNotSet, kGainNotSet};

constexpr bool GainSet(int16_t gain) {
    return gain != kGainNotSet;
}

// gain / 2, an exact half going to the even neighbour (1 -> 0, 3 -> 2, 5 -> 2).
constexpr int HalfToEven(int gain) {
    int half = gain / 2;  // truncates toward zero
    int rest = gain % 2;  // -1, 0 or 1
    if (rest != 0 && (half % 2) != 0) half += rest;
    return half;
}

}  // namespace telvis
