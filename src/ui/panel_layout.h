// The panel's layout in twips: every frame, status box, button, arrow and label of the main
// window and of the calibration window, with its name, caption and place, and the main window's
// menus. The windows are built from these tables, and the web page is laid out from the same
// tables (served as JSON), so the two can never drift apart.
#pragma once

#include <span>
#include <string>

#include "panel/panel.h"

namespace telvis::ui {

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

std::span<const LayoutFrame> PanelFrames();
// The main window's controls, frame by frame.
std::span<const LayoutPart> PanelParts();
// The calibration window's labels and arrows, the arrows in focus order.
std::span<const LayoutPart> CalibrationParts();
// The main window's menu bar and menus, entry by entry, each menu before its entries.
std::span<const LayoutMenu> MenuEntries();

}  // namespace telvis::ui
