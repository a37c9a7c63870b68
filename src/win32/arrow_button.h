// A picture button that acts while held: a raised grey square with an outlined triangle. The
// press of any mouse button runs the press action (which queues the hold) and shows the arrow
// held; the release of any mouse button, wherever it is (the arrow has the mouse captured
// until then), runs the release action.
//
// From the keyboard, Space or the cursor key of the arrow's direction makes one step (the tap
// action) at its press. Kept down, the key starts a hold at its first auto-repeat, or after
// kKeyHoldDelay on a keyboard that does not repeat, and the key's release ends it; further
// repeats add nothing. The window's text is the arrow's accessible name.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "face/panel_layout.h"

namespace telvis::win32 {

struct ArrowActions {
    std::function<void()> press;
    std::function<void()> release;
    std::function<void()> tap;
};

inline constexpr UINT kKeyHoldDelay = 500;  // ms, about a keyboard's own repeat delay

// Makes an arrow button, a child of `parent` at `rect` (pixels), named `name` for assistive
// technology; `id` is its control id.
HWND MakeArrow(HWND parent, const RECT& rect, face::ArrowDirection direction,
               const std::string& name, int id, ArrowActions actions);

// Whether an arrow is held now (by the mouse or a key).
bool ArrowHeld(HWND arrow);

}  // namespace telvis::win32
