/*
 * Holds the face's layout as constant tables: the main window's four frames, the parts each frame
 * holds, the calibration window's parts, the focus order, the accessible texts and the menus. The
 * accessors hand these out as spans that live as long as the program. Only the menus are built,
 * once, on the first call to MenuEntries. The helpers after them read across the tables: an
 * accessible text by part name, a box's spoken name with its text, a level's description, and an
 * arrow's level taken from a panel.
 */
#include "face/panel_layout.h"

#include <tuple>
#include <vector>

#include "panel/controls.h"
#include "protocol/commands.h"

namespace telvis::face {

namespace {

// The box number picks the name Text1 to Text14 from names and must lie in 0 to 14; 0 gives an
// empty name.
LayoutPart BoxPart(int frame, int box, int l, int t, int w, int h, bool yellow = false) {
    static const char* const names[] = {"",       "Text1",  "Text2",  "Text3",  "Text4",
                                        "Text5",  "Text6",  "Text7",  "Text8",  "Text9",
                                        "Text10", "Text11", "Text12", "Text13", "Text14"};
    LayoutPart p{frame, PartKind::Box, names[box], "", l, t, w, h, yellow};
    p.box = box;
    return p;
}

// A button's name and caption are the command set's (protocol/commands.h), as telvis-ctl and
// the page show them.
LayoutPart ButtonPart(int frame, Control control, int l, int t, int w, int h, bool yellow = false) {
    const ControlName& named = NameOf(control);
    LayoutPart p{frame, PartKind::Button, named.name, named.caption, l, t, w, h, yellow};
    p.control = control;
    return p;
}

LayoutPart ArrowPart(int frame, const char* name, Arrow arrow, ArrowDirection direction, int l,
                     int t) {
    // Arrows are square, kArrowSide each way, and have no caption. The panel tree tells them apart
    // by their Arrow value, not by their name.
    LayoutPart p{frame, PartKind::Arrow, name, "", l, t, kArrowSide, kArrowSide};
    p.arrow = arrow;
    p.direction = direction;
    return p;
}

LayoutPart LabelPart(int frame, const char* name, const char* caption, int l, int t, int w, int h) {
    return LayoutPart{frame, PartKind::Label, name, caption, l, t, w, h};
}

// A frame's index here is the frame number its parts carry: 0 DISPLAY, 1 WAVEFORM, 2 VECTOR, 3
// AUDIO. The panel tree makes a node for each entry in this order and finds AUDIO by its caption.
const LayoutFrame kFrames[] = {
    {"Frame1", "DISPLAY", 120, 120, 2175, 4095},
    {"Frame2", "WAVEFORM", 2400, 120, 2175, 4095},
    {"Frame3", "VECTOR", 4680, 120, 2055, 1935},
    {"Frame4", "AUDIO", 4680, 2160, 2055, 2055},
};

using C = Control;
using A = Arrow;

// Grouped by frame. Within a frame, this order is the order in which the panel tree numbers the
// frame's parameters, so moving a line renumbers the paths consumers see.
const LayoutPart kPanelParts[] = {
    // DISPLAY
    BoxPart(0, 1, 120, 240, 855, 285),
    BoxPart(0, 2, 1080, 240, 855, 285),
    ButtonPart(0, C::SYN, 120, 600, 855, 255),
    ButtonPart(0, C::CALIB, 1080, 600, 855, 255),
    BoxPart(0, 3, 120, 1080, 975, 285, true),
    ArrowPart(0, "GRAT_UP_COM", A::GRAT_UP_COM, ArrowDirection::Up, 1320, 1080),
    ButtonPart(0, C::WFM_VECT, 120, 1440, 975, 255),
    LabelPart(0, "Label1", "SCALE", 1320, 1680, 615, 255),
    ButtonPart(0, C::TOP_BTM, 120, 1800, 975, 255),
    ArrowPart(0, "GRAT_DWN_COM", A::GRAT_DWN_COM, ArrowDirection::Down, 1320, 1920),
    ButtonPart(0, C::HALF, 120, 2160, 975, 255),
    BoxPart(0, 4, 120, 2640, 855, 285),
    BoxPart(0, 13, 1080, 2640, 855, 285),
    ButtonPart(0, C::MIX, 120, 3000, 855, 255),
    ButtonPart(0, C::ON_OFF_COM, 1080, 3000, 855, 255),
    BoxPart(0, 9, 120, 3360, 855, 285),
    BoxPart(0, 14, 1080, 3360, 855, 285, true),
    ButtonPart(0, C::PERSISTANCE, 120, 3720, 855, 255),
    ButtonPart(0, C::IN_AB, 1080, 3720, 855, 255, true),
    // WAVEFORM
    BoxPart(1, 5, 120, 240, 855, 285),
    BoxPart(1, 7, 1200, 240, 855, 285, true),
    ButtonPart(1, C::FILTER, 120, 600, 855, 255),
    ButtonPart(1, C::H2, 1200, 600, 855, 255),
    BoxPart(1, 6, 120, 960, 855, 285),
    ButtonPart(1, C::H, 1200, 960, 855, 255),
    ButtonPart(1, C::VERT_GAIN, 120, 1320, 855, 255),
    ButtonPart(1, C::HMAG, 1200, 1320, 855, 255),
    ArrowPart(1, "SHIFTUP_COM", A::SHIFTUP_COM, ArrowDirection::Up, 240, 1680),
    ButtonPart(1, C::V2, 1200, 1680, 855, 255),
    ButtonPart(1, C::V, 1200, 2040, 855, 255),
    ButtonPart(1, C::STORE_VERT, 120, 2280, 255, 255),
    ButtonPart(1, C::RECALL_VERT, 600, 2280, 255, 255),
    ButtonPart(1, C::VMAG, 1200, 2400, 855, 255),
    LabelPart(1, "Label2", "VERT", 240, 2640, 615, 255),
    ArrowPart(1, "SHIFTDWN_COM", A::SHIFTDWN_COM, ArrowDirection::Down, 240, 2880),
    ArrowPart(1, "CUR_LEFT_COM", A::CUR_LEFT_COM, ArrowDirection::Left, 120, 3480),
    ButtonPart(1, C::RECALL_HORZ, 960, 3480, 255, 255),
    ArrowPart(1, "CUR_RIGHT_COM", A::CUR_RIGHT_COM, ArrowDirection::Right, 1560, 3480),
    LabelPart(1, "Label5", "HORIZ", 840, 3720, 735, 255),
    // VECTOR
    BoxPart(2, 8, 120, 360, 855, 285),
    BoxPart(2, 12, 1080, 360, 855, 285),
    ButtonPart(2, C::PHASE_GAIN, 120, 720, 855, 255),
    ButtonPart(2, C::PAL_SW, 1080, 720, 855, 255),
    ButtonPart(2, C::RECALL_PHASE, 840, 1200, 255, 255),
    ArrowPart(2, "PHASE_CCW_COM", A::PHASE_CCW_COM, ArrowDirection::Left, 120, 1320),
    ArrowPart(2, "PHASE_CW_COM", A::PHASE_CW_COM, ArrowDirection::Right, 1440, 1320),
    LabelPart(2, "Label4", "PHASE", 720, 1560, 615, 255),
    // AUDIO
    BoxPart(3, 11, 480, 360, 975, 285, true),
    ButtonPart(3, C::PPM_VU, 480, 720, 975, 255),
    BoxPart(3, 10, 480, 1200, 975, 285),
    ButtonPart(3, C::AUDIO, 480, 1560, 975, 255),
};

// Frame -1 matches no main frame. The panel tree adds a gain for each up arrow here, the left one
// first.
const LayoutPart kCalibrationParts[] = {
    LabelPart(-1, "Label1", "LEFT", 480, 120, 495, 255),
    LabelPart(-1, "Label2", "RIGHT", 2040, 120, 615, 255),
    LabelPart(-1, "Label3", "CALIBRATE  AUDIO GAINS", 360, 1680, 2535, 255),
    ArrowPart(-1, "LEFT_AUD_UP", A::LEFT_AUD_UP, ArrowDirection::Up, 480, 360),
    ArrowPart(-1, "LEFT_AUD_DWN", A::LEFT_AUD_DWN, ArrowDirection::Down, 480, 1080),
    ArrowPart(-1, "RIGHT_AUD_UP", A::RIGHT_AUD_UP, ArrowDirection::Up, 2040, 360),
    ArrowPart(-1, "RIGHT_AUD_DWN", A::RIGHT_AUD_DWN, ArrowDirection::Down, 2040, 1080),
};

// Names of parts, with buttons, boxes and arrows mixed, which FocusOrder returns as they stand.
const char* const kFocusOrder[] = {
    "SYN",
    "CALIB",
    "TOP_BTM",
    "HALF",
    "MIX",
    "WFM_VECT",
    "FILTER",
    "VERT_GAIN",
    "H2",
    "H",
    "HMAG",
    "V2",
    "V",
    "VMAG",
    "PHASE_GAIN",
    "Text1",
    "Text2",
    "Text3",
    "Text4",
    "Text5",
    "Text6",
    "Text7",
    "Text8",
    "GRAT_DWN_COM",
    "GRAT_UP_COM",
    "SHIFTUP_COM",
    "CUR_LEFT_COM",
    "CUR_RIGHT_COM",
    "SHIFTDWN_COM",
    "PHASE_CCW_COM",
    "PHASE_CW_COM",
    "PAL_SW",
    "Text12",
    "ON_OFF_COM",
    "Text13",
    "Text9",
    "Text14",
    "IN_AB",
    "Text11",
    "PPM_VU",
    "AUDIO",
    "Text10",
    "PERSISTANCE",
    "RECALL_HORZ",
    "STORE_VERT",
    "RECALL_PHASE",
    "RECALL_VERT",
};

// Each entry gives a part's name and, for an arrow, the caption and top of the level it moves.
// Both arrows of a pair share these, and the panel tree uses them as a parameter's description and
// maximum. A lookup returns the first entry for a part.
const AccessibleText kAccessibleTexts[] = {
    {"VERT_GAIN", "WAVEFORM GAIN"},
    {"PHASE_GAIN", "VECTOR GAIN"},
    {"ON_OFF_COM", "DISPLAY ON"},
    {"AUDIO", "AUDIO ON"},
    {"STORE_VERT", "store vertical position"},
    {"RECALL_VERT", "recall vertical position"},
    {"RECALL_HORZ", "recall horizontal position"},
    {"RECALL_PHASE", "recall phase"},
    {"GRAT_UP_COM", "graticule up", "GRATICULE", kLevelTop},
    {"GRAT_DWN_COM", "graticule down", "GRATICULE", kLevelTop},
    {"SHIFTUP_COM", "vertical position up", "VERTICAL POSITION", kLevelTop},
    {"SHIFTDWN_COM", "vertical position down", "VERTICAL POSITION", kLevelTop},
    {"PHASE_CCW_COM", "phase counter-clockwise", "PHASE", kLevelTop},
    {"PHASE_CW_COM", "phase clockwise", "PHASE", kLevelTop},
    {"CUR_RIGHT_COM", "horizontal position right"},
    {"CUR_LEFT_COM", "horizontal position left"},
    {"LEFT_AUD_UP", "left gain up", "LEFT GAIN", kGainTop},
    {"LEFT_AUD_DWN", "left gain down", "LEFT GAIN", kGainTop},
    {"RIGHT_AUD_UP", "right gain up", "RIGHT GAIN", kGainTop},
    {"RIGHT_AUD_DWN", "right gain down", "RIGHT GAIN", kGainTop},
    {"Text1", "SYNC"},
    {"Text2", "CAL"},
    {"Text3", "FORMAT"},
    {"Text4", "MIX"},
    {"Text5", "FILTER"},
    {"Text6", "WAVEFORM GAIN"},
    {"Text7", "SWEEP"},
    {"Text8", "VECTOR GAIN"},
    {"Text9", "STORE"},
    {"Text10", "AUDIO"},
    {"Text11", "P/V"},
    {"Text12", "PAL SW"},
    {"Text13", "DISPLAY"},
    {"Text14", "IN A/B"},
};

// An item's first field names the menu it sits in, and an empty one puts it at the top. PORT holds
// COM1COM to COM4COM with their numbers 1 to 4, and the default "SAVE"/"RECALL" labels hold the
// memory items built below.
std::vector<LayoutMenu> Menus() {
    using M = MenuCommand;
    std::vector<LayoutMenu> menus = {{"", "HELP_FILE", "HELP", M::Help},
                                     {"", "OPTIONS", "OPTIONS", M::Menu},
                                     {"OPTIONS", "BEEPCOM", "BEEP", M::Beep, 0, true},
                                     {"OPTIONS", "PORT", "PORT", M::Menu}};
    for (int n = 1; n <= 4; ++n) {
        const std::string com = "COM" + std::to_string(n);
        menus.push_back({"PORT", com + "COM", com, M::Port, n, true});
    }
    menus.push_back(
        {"OPTIONS", "SERIAL_DEVICES", "SERIAL DEVICES...", M::SerialDevices, 0, false, true});
    // The memories, MEM1 to MEM8, in the two menus that save and recall them.
    for (const auto& [menu, caption, item, command] :
         {std::tuple{"SAVE_COM", "SAVE", "SAV", M::Save},
          std::tuple{"RECALL", "RECALL", "RCL", M::Recall}}) {
        menus.push_back({"", menu, caption, M::Menu});
        for (int n = 1; n <= 8; ++n) {
            menus.push_back(
                {menu, item + std::to_string(n), "MEM" + std::to_string(n), command, n});
        }
    }
    menus.push_back({"", "CALIBRATE", "CAL AUDIO", M::Calibrate});
    return menus;
}

}  // namespace

std::span<const char* const> FocusOrder() {
    return kFocusOrder;
}

std::span<const AccessibleText> AccessibleTexts() {
    return kAccessibleTexts;
}

const AccessibleText* AccessibleTextOf(std::string_view part) {
    for (const AccessibleText& about : kAccessibleTexts) {
        if (part == about.part) return &about;
    }
    return nullptr;
}

// Trims blanks, and text made only of blanks gives the box's name alone. Otherwise it gives name,
// colon and text: SYNC with " INT " reads "SYNC: INT".
std::string BoxAccessibleName(const AccessibleText& box, std::string_view text) {
    const char* const blank = " \t\r\n";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return box.name;
    text = text.substr(first, text.find_last_not_of(blank) - first + 1);
    return std::string(box.name) + ": " + std::string(text);
}

// An arrow without a level caption starts from an empty string. A GRATICULE arrow at 5 reads
// "GRATICULE 5 of T", where T is the arrow's top.
std::string LevelDescription(const AccessibleText& arrow, std::optional<int> value) {
    const std::string level = arrow.level ? arrow.level : "";
    if (!value) return level + " not set yet";
    return level + " " + std::to_string(*value) + " of " + std::to_string(arrow.top);
}

// A level arrow always has a value, read straight from the state. A gain arrow has one only while
// GainSet accepts the gain, and any other arrow has none.
std::optional<int> ArrowLevel(const Panel& panel, Arrow arrow) {
    const ArrowStep& step = ArrowStepOf(arrow);
    if (step.level != nullptr) return panel.state.*step.level;
    if (step.gain != nullptr && GainSet(panel.gains.*step.gain)) return panel.gains.*step.gain;
    return std::nullopt;
}

std::span<const LayoutFrame> PanelFrames() {
    return kFrames;
}

std::span<const LayoutPart> PanelParts() {
    return kPanelParts;
}

std::span<const LayoutPart> CalibrationParts() {
    return kCalibrationParts;
}

// Built on the first call; a function-local static is initialized once, even across threads, and
// the vector is never changed afterwards, so the span stays valid.
std::span<const LayoutMenu> MenuEntries() {
    static const std::vector<LayoutMenu> menus = Menus();
    return menus;
}

}  // namespace telvis::face
