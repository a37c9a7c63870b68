// The instrument's command set: the one-byte command codes and the level prefixes, the
// controls and arrows of the panel that send them, and each control's name and caption as the
// window, telvis-ctl and the web page show them.
//
// The protocol room is a leaf: it includes only the standard library. The panel, the link's
// trace, the emulator, telvis-ctl and the web panel include it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telvis {

// Command codes. A level prefix is followed at once by its value byte.
namespace code {
inline constexpr uint8_t SWEEP_H = 1, SWEEP_V = 2, SWEEP_HMAG = 3, SWEEP_VMAG = 4, SWEEP_2H = 5,
                         SWEEP_2V = 6;
inline constexpr uint8_t FILTER_FLAT = 10, FILTER_LPASS = 11, FILTER_CPASS = 12;
inline constexpr uint8_t VERT_GAIN_1 = 20, VERT_GAIN_VAR = 21;
inline constexpr uint8_t PHASE_GAIN_100 = 30, PHASE_GAIN_75 = 31, PHASE_GAIN_M = 32;
inline constexpr uint8_t MIX_NORM = 40, MIX_MIX = 41, MIX_BLK = 42;
inline constexpr uint8_t AUDIO_ON = 50, AUDIO_OFF = 51;
inline constexpr uint8_t METER_PPM = 52, METER_VU = 53;
inline constexpr uint8_t FORMAT_WFM = 60, FORMAT_VEC = 61, FORMAT_BOTH = 62;
inline constexpr uint8_t FORMAT_TOP = 63, FORMAT_BTM = 64;
inline constexpr uint8_t SIZE_1 = 65, SIZE_2 = 66;
inline constexpr uint8_t DISPLAY_ON = 70, DISPLAY_OFF = 71;
inline constexpr uint8_t INPUT_A = 74, INPUT_B = 75;
inline constexpr uint8_t SYNC_INT = 90, SYNC_EXT = 91, SYNC_HFT = 92;
inline constexpr uint8_t CAL_ON = 93, CAL_OFF = 94;
inline constexpr uint8_t PAL_SW_ON = 95, PAL_SW_OFF = 96;
inline constexpr uint8_t PERSIST_RUN = 97, PERSIST_FRZ = 98, PERSIST_STORE = 99;
inline constexpr uint8_t GRAT_PREFIX = 100;
inline constexpr uint8_t SHIFT_PREFIX = 110;
inline constexpr uint8_t PHASE_PREFIX = 120;
inline constexpr uint8_t PHASE_RECALL = 123;
inline constexpr uint8_t CURSOR_RIGHT = 130;
inline constexpr uint8_t CURSOR_LEFT = 132;
inline constexpr uint8_t HORZ_RECALL = 133;
inline constexpr uint8_t LEFT_GAIN_PREFIX = 140;
inline constexpr uint8_t RIGHT_GAIN_PREFIX = 141;
}  // namespace code

inline constexpr uint8_t TERMINATOR = 78;

inline constexpr int kLevelTop = 255;
inline constexpr int kGainTop = 254;

// A value that has no byte: a level outside 0..255, a sweep value with no character.
class OverflowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value byte of a level; throws OverflowError outside 0..255.
inline uint8_t LevelByte(int value) {
    if (value < 0 || value > 255) {
        throw OverflowError("value " + std::to_string(value) + " has no byte");
    }
    return static_cast<uint8_t>(value);
}

// Buttons that act on a click.
enum class Control {
    SYN,
    CALIB,
    MIX,
    ON_OFF_COM,
    PERSISTANCE,
    IN_AB,
    FILTER,
    VERT_GAIN,
    PHASE_GAIN,
    PAL_SW,
    AUDIO,
    PPM_VU,  // cycling modes
    H,
    V,
    HMAG,
    VMAG,
    H2,
    V2,  // sweep
    WFM_VECT,
    TOP_BTM,
    HALF,  // format group
    RECALL_HORZ,
    RECALL_PHASE,
    STORE_VERT,
    RECALL_VERT,
};

// Buttons that act while held down.
enum class Arrow {
    GRAT_UP_COM,
    GRAT_DWN_COM,
    SHIFTUP_COM,
    SHIFTDWN_COM,
    PHASE_CCW_COM,
    PHASE_CW_COM,
    CUR_RIGHT_COM,
    CUR_LEFT_COM,  // main window, quiet raw sends
    LEFT_AUD_UP,
    LEFT_AUD_DWN,
    RIGHT_AUD_UP,
    RIGHT_AUD_DWN,  // calibration window, reporting
};

// The levels and gains that can be set to a value at once.
enum class Level { GRAT, SHIFT, PHASE };
enum class Side { LEFT, RIGHT };

// A control that acts on a click: the name the program gives it and the caption on its button
// (a blank one for the unlabelled recall buttons, which `listed` then describes), and how many
// states it keeps (numbered from 1, as the record keeps them; 0: it keeps none).
struct ControlName {
    const char* name;
    const char* caption;
    Control control;
    const char* listed = nullptr;  // what a list of the controls shows for a blank caption
    int states = 0;

    constexpr const char* Listed() const { return listed ? listed : caption; }
};

// In the order a list of the controls shows them; the captions are the buttons' own.
inline constexpr std::array<ControlName, 25> kControlNames = {{
    {"SYN", "SYNC", Control::SYN, nullptr, 3},
    {"CALIB", "CAL", Control::CALIB, nullptr, 2},
    {"MIX", "MIX", Control::MIX, nullptr, 3},
    {"ON_OFF_COM", "ON", Control::ON_OFF_COM, nullptr, 2},
    {"PERSISTANCE", "STORE", Control::PERSISTANCE, nullptr, 3},
    {"IN_AB", "IN A/B", Control::IN_AB, nullptr, 2},
    {"FILTER", "FILTER", Control::FILTER, nullptr, 3},
    {"VERT_GAIN", "GAIN", Control::VERT_GAIN, nullptr, 2},
    {"PHASE_GAIN", "GAIN", Control::PHASE_GAIN, nullptr, 3},
    {"PAL_SW", "PAL SW", Control::PAL_SW, nullptr, 2},
    {"AUDIO", "ON", Control::AUDIO, nullptr, 2},
    {"PPM_VU", "P/V", Control::PPM_VU, nullptr, 2},
    {"H", "H", Control::H},
    {"V", "V", Control::V},
    {"HMAG", "H MAG", Control::HMAG},
    {"VMAG", "V MAG", Control::VMAG},
    {"H2", "2H", Control::H2},
    {"V2", "2V", Control::V2},
    {"WFM_VECT", "WFMVEC", Control::WFM_VECT, nullptr, 3},
    {"TOP_BTM", "TOP BOT", Control::TOP_BTM, nullptr, 2},
    {"HALF", "SIZE", Control::HALF, nullptr, 2},
    {"RECALL_HORZ", " ", Control::RECALL_HORZ, "(horizontal recall)"},
    {"RECALL_PHASE", " ", Control::RECALL_PHASE, "(phase recall)"},
    {"STORE_VERT", "S", Control::STORE_VERT},
    {"RECALL_VERT", "R", Control::RECALL_VERT},
}};

// How many states `control` keeps; 0 for one that keeps none.
constexpr int StatesOf(Control control) {
    for (const ControlName& c : kControlNames) {
        if (c.control == control) return c.states;
    }
    return 0;
}

// The sweep's six buttons keep one state between them, the sweep, set by its name.
inline constexpr const char* kSweepName = "SWEEP";
inline constexpr int kSweepStates = 6;

std::span<const ControlName> ControlNames();
const ControlName* FindControlName(std::string_view name);  // case-insensitive
const ControlName& NameOf(Control control);

// Whether two words are the same but for the case of their letters.
bool SameWord(std::string_view a, std::string_view b);

}  // namespace telvis
