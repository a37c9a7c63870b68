// The panel's layout in twips: every frame, status box, button, arrow and label of the main
// window and of the calibration window, with its name, caption and place. The windows are built
// from this table, and the web page is laid out from the same table (served as JSON), so the
// two can never drift apart.
#pragma once

#include <span>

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

std::span<const LayoutFrame> PanelFrames();
// The main window's controls, frame by frame.
std::span<const LayoutPart> PanelParts();
// The calibration window's labels and arrows, the arrows in focus order.
std::span<const LayoutPart> CalibrationParts();

}  // namespace telvis::ui
