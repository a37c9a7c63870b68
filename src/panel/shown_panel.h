// What the panel last put in its status boxes (1..14) and its menu's check marks, kept apart
// from any window, so that a window side reads back what it was told whether or not a window
// shows it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "panel/window_side.h"

namespace telvis {

class ShownPanel {
public:
    struct Box {
        std::string text;
        std::optional<Colour> colour;  // unset until the panel sets one
    };

    // The colour an empty box shows before the panel sets one.
    static constexpr Colour kEmptyBox{255, 255, 255};

    static bool IsBox(StatusBox box) { return box >= 1 && box <= 14; }

    // A number that is no box reads as an empty box, and keeps nothing.
    const Box& At(StatusBox box) const { return boxes_[IsBox(box) ? Index(box) : 0]; }
    void SetColour(StatusBox box, Colour colour) {
        if (IsBox(box)) boxes_[Index(box)].colour = colour;
    }
    void SetText(StatusBox box, const std::string& text) {
        if (IsBox(box)) boxes_[Index(box)].text = text;
    }
    bool Checked(MenuItem item) const { return checks_.at(static_cast<size_t>(item)); }
    void SetChecked(MenuItem item, bool checked) {
        checks_.at(static_cast<size_t>(item)) = checked;
    }

private:
    static size_t Index(StatusBox box) { return static_cast<size_t>(box); }

    std::array<Box, 15> boxes_{};                               // 0 stays empty
    std::array<bool, 5> checks_{true, true, true, true, true};  // as the menus start
};

}  // namespace telvis
