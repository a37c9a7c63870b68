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
        Tap,   // one step of an arrow, as a key's press makes it
        Step,  // `number` steps of an arrow, at the line's pace
        Recall,
        Save,
        Level,
        Gain,
        Port,
        Beep,        // set on (1) or off (0)
        ToggleBeep,  // the BEEP menu item
        State,
        Raise,
        Set  // a control to its state `number` (Control::H and the sweep for the sweep)
    };
    Kind kind = Kind::State;
    Control control = Control::SYN;    // Click, Set
    Arrow arrow = Arrow::GRAT_UP_COM;  // Press (held until the requester's release), Tap, Step
    // Recall and Save 1..8, Port 1..4, Beep 0 or 1, Step 1..kMaxSteps, Set 1..its states (the
    // sweep's value for the sweep); Press: released after
    // this many ms (a "hold" request), 0: only at the requester's release
    int number = 0;
    Level level = Level::GRAT;  // Level
    Side side = Side::LEFT;     // Gain
    int value = 0;              // Level 0..255, Gain 0..254

    bool operator==(const Action&) const = default;

    static Action Clicked(Control c) { return {.kind = Kind::Click, .control = c}; }
    static Action Pressed(Arrow a) { return {.kind = Kind::Press, .arrow = a}; }
    static Action Tapped(Arrow a) { return {.kind = Kind::Tap, .arrow = a}; }
    static Action Numbered(Kind k, int n) { return {.kind = k, .number = n}; }
    static Action SetTo(Control c, int state) {
        return {.kind = Kind::Set, .control = c, .number = state};
    }
};

// The longest request line the socket takes, its line feed included.
inline constexpr size_t kMaxRequestLine = 256;

// The longest hold a request may ask for.
inline constexpr int kMaxHoldMs = 10000;

// The most steps one "step" request makes.
inline constexpr int kMaxSteps = 255;

// What is wrong with a line that is not a request: it names no request, control or arrow
// there is (Unknown), or it is not in a request's form (Malformed).
enum class RequestFault { Malformed, Unknown };

// One request line (without its line feed): "press SYN", "recall 2", "level phase 128",
// "hold GRAT_UP_COM 500", "step GRAT_UP_COM 3", "set SYN 2", "set SWEEP 4", ... Words are
// case-insensitive and separated by blanks. Returns nothing and says why in `error` (and which kind
// of fault in `fault`) when the line is not a request.
std::optional<Action> ParseAction(std::string_view line, std::string* error,
                                  RequestFault* fault = nullptr);

// The arrows by the names requests give them (those of the windows' buttons: GRAT_UP_COM, ...).
struct ArrowName {
    const char* name;
    Arrow arrow;
};
std::span<const ArrowName> ArrowNames();

// The levels by the names requests give them (graticule, vertical, phase).
struct LevelName {
    const char* name;
    Level level;
};
std::span<const LevelName> LevelNames();
const ArrowName* FindArrowName(std::string_view name);  // case-insensitive

}  // namespace telvis
