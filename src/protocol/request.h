// The operator's actions as values: what a click, a menu item, an arrow or a script asks of the
// panel, and the request lines of the control socket that telvis-ctl sends and the socket
// parses into them. Only the standard library and the command set are included.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/commands.h"

namespace telvis {

struct Action {
    enum class Kind {
        Click,
        Press,
        Tap,  // one step of an arrow, as a key's press makes it
        Recall,
        Save,
        Level,
        Gain,
        Port,
        Beep,        // set on (1) or off (0)
        ToggleBeep,  // the BEEP menu item
        State,
        Raise
    };
    Kind kind = Kind::State;
    Control control = Control::SYN;    // Click
    Arrow arrow = Arrow::GRAT_UP_COM;  // Press (held until the requester's release), Tap
    int number = 0;                    // Recall and Save 1..8, Port 1..4, Beep 0 or 1
    Level level = Level::GRAT;         // Level
    Side side = Side::LEFT;            // Gain
    int value = 0;                     // Level 0..255, Gain 0..254

    bool operator==(const Action&) const = default;

    static Action Clicked(Control c) { return {.kind = Kind::Click, .control = c}; }
    static Action Pressed(Arrow a) { return {.kind = Kind::Press, .arrow = a}; }
    static Action Tapped(Arrow a) { return {.kind = Kind::Tap, .arrow = a}; }
    static Action Numbered(Kind k, int n) { return {.kind = k, .number = n}; }
};

// The longest request line the socket takes, its line feed included.
inline constexpr size_t kMaxRequestLine = 256;

// One request line (without its line feed): "press SYN", "recall 2", "level phase 128", ...
// Words are case-insensitive and separated by blanks. Returns nothing and says why in `error`
// when the line is not a request.
std::optional<Action> ParseAction(std::string_view line, std::string* error);

// The longest hold a request may ask for.
inline constexpr int kMaxHoldMs = 10000;

// A held arrow for a time: "hold GRAT_UP_COM 500". Only for a requester that releases the
// arrow itself at the end (a Press has no end of its own), so ParseAction does not take it.
struct HoldRequest {
    Arrow arrow = Arrow::GRAT_UP_COM;
    int ms = 0;  // 1..kMaxHoldMs
};
std::optional<HoldRequest> ParseHold(std::string_view line, std::string* error);

// The arrows by the names requests give them (those of the windows' buttons: GRAT_UP_COM, ...).
struct ArrowName {
    const char* name;
    Arrow arrow;
};
std::span<const ArrowName> ArrowNames();
const ArrowName* FindArrowName(std::string_view name);  // case-insensitive

}  // namespace telvis
