// The panel's face: every frame, status box, button, arrow and label of the main window and of
// the calibration window, with its name, caption and place in twips, the main window's menus,
// the windows' titles and colours, the focus order and the accessible names. Every front end
// (the Qt windows, the Win32 windows, the web page served as JSON) is built from these tables,
// so none can drift from another. Plain types only: no toolkit below this line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "panel/panel.h"

namespace telvis::face {

enum class PartKind { Box, Button, Arrow, Label };
enum class ArrowDirection { Up, Down, Left, Right };

// One control, placed in twips within its frame (or, for the calibration window, the window).
struct LayoutPart {
    int frame;  // 0..3 in the main window; -1 in the calibration window
    PartKind kind;
    const char* name;     // the control's name: Text1, SYN, GRAT_UP_COM, Label1, ...
    const char* caption;  // button (the command set's, see ButtonPart) or label text
    int left, top, width, height;
    bool yellow = false;
    StatusBox box = 0;                 // PartKind::Box
    Control control = Control::SYN;    // PartKind::Button
    Arrow arrow = Arrow::GRAT_UP_COM;  // PartKind::Arrow
    ArrowDirection direction = ArrowDirection::Up;
};

struct LayoutFrame {
    const char* name;
    const char* caption;
    int left, top, width, height;
};

struct WindowPlace {
    int left, top;      // the client area's corner on the screen, twips
    int width, height;  // the client area, twips
};

inline constexpr int kArrowSide = 495;

// The windows' titles.
inline constexpr const char* kMainTitle = "Brennic Telvis";
inline constexpr const char* kCalibrationTitle = "CALIBRATE AUDIO";
inline constexpr const char* kHelpTitle = "HELP FILE";
// The dialog that chooses the device behind each port, and the boxes about the ports file.
inline constexpr const char* kSerialDevicesTitle = "SERIAL DEVICES";
// The box of a start that finds its data folder held by another panel.
inline constexpr const char* kFolderInUseTitle = "DATA FOLDER IN USE";

// The panel's own colours (the status boxes' come with the panel's state, panel/window_side.h).
struct Rgb {
    int r, g, b;
};
inline constexpr Rgb kFrameColour{0, 128, 128};          // the frames and their labels: teal
inline constexpr Rgb kYellow{255, 255, 0};               // the parts marked yellow
inline constexpr Rgb kCalibrationColour{128, 255, 255};  // the calibration window: light cyan
inline constexpr Rgb kHelpColour{0, 128, 0};             // the help text's back: dark green

inline constexpr WindowPlace kMainClient{1425, 1875, 6840, 4365};
inline constexpr WindowPlace kCalibrationClient{3060, 2340, 3540, 2010};
inline constexpr WindowPlace kHelpClient{1095, 1485, 7365, 4020};
inline constexpr WindowPlace kHelpBox{0, 0, 7335, 3975};  // within the help window

// What a menu entry does when chosen. A Menu opens the entries whose parent it is.
enum class MenuCommand { Menu, Help, Beep, Port, SerialDevices, Save, Recall, Calibrate };

// One entry of the main window's menus, in the order shown.
struct LayoutMenu {
    std::string parent;   // the enclosing menu's name; empty on the menu bar
    std::string name;     // HELP_FILE, OPTIONS, BEEPCOM, COM1COM, SAV1, ...
    std::string caption;  // HELP, OPTIONS, BEEP, COM1, MEM1, ...
    MenuCommand command;
    int number = 0;      // the port or the memory
    bool check = false;  // carries a check mark the panel sets
    // A dialog of the window's own, below a separator; the page does not show it.
    bool window_only = false;
};

// The main window's controls in the order Tab moves through them, by name; frames and labels
// take no focus.
std::span<const char* const> FocusOrder();

// What assistive technology is told of a part, by the window and by the page alike. A button
// whose caption does not say what it does (the two GAIN and the two ON buttons, the blank and
// one-letter ones) is named by what it does, every arrow by what it moves, a status box by its
// control (the box's text follows: "SYNC: INT"); an arrow that moves a level is described by
// it ("GRATICULE 12 of 255"). A part not in the table is named by its caption.
struct AccessibleText {
    const char* part;             // the layout's name: VERT_GAIN, GRAT_UP_COM, Text1, ...
    const char* name;             // the name, or for a status box its control
    const char* level = nullptr;  // an arrow's level, for its description
    int top = 0;                  // that level's highest value
};
std::span<const AccessibleText> AccessibleTexts();
const AccessibleText* AccessibleTextOf(std::string_view part);
// A status box's name: its control and its trimmed text, "SYNC: INT"; only "SYNC" while empty.
std::string BoxAccessibleName(const AccessibleText& box, std::string_view text);
// An arrow's description: "GRATICULE 12 of 255", or "GRATICULE not set yet" with no value.
std::string LevelDescription(const AccessibleText& arrow, std::optional<int> value);
// The level or gain an arrow moves, as the panel has it now; none for a cursor arrow or a gain
// nobody set.
std::optional<int> ArrowLevel(const Panel& panel, Arrow arrow);

std::span<const LayoutFrame> PanelFrames();
// The main window's controls, frame by frame.
std::span<const LayoutPart> PanelParts();
// The calibration window's labels and arrows, the arrows in focus order.
std::span<const LayoutPart> CalibrationParts();
// The main window's menu bar and menus, entry by entry, each menu before its entries.
std::span<const LayoutMenu> MenuEntries();

}  // namespace telvis::face
