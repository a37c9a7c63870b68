// The operator's actions as values: what a click, a menu item, an arrow or a script asks of the
// panel. The control socket's request lines parse into them, and every viewer reads the panel
// through one PanelView.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "panel/panel.h"

namespace telvis {

// Where an action came from.
enum class Origin { Window, Script, Browser };

// What an operation reported: nothing failed, or its first failure.
struct Outcome {
    bool ok = true;
    std::string title;
    std::string text;
    std::string detail;
    std::string reason;

    static Outcome From(const Failure& failure) {
        return {false, failure.title, failure.text, failure.detail, failure.reason};
    }
    bool operator==(const Outcome&) const = default;
};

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

// A control that acts on a click, by the name the program gives it, and its caption.
struct ControlName {
    const char* name;
    const char* caption;
    Control control;
};
std::span<const ControlName> ControlNames();
const ControlName* FindControlName(std::string_view name);  // case-insensitive

// The longest request line the socket takes, its line feed included.
inline constexpr size_t kMaxRequestLine = 256;

// One request line (without its line feed): "press SYN", "recall 2", "level phase 128", ...
// Words are case-insensitive and separated by blanks. Returns nothing and says why in `error`
// when the line is not a request.
std::optional<Action> ParseAction(std::string_view line, std::string* error);

// What every viewer of the panel shows.
struct PanelView {
    PanelState state;
    AudioGains gains;
    std::string device;  // the device behind the current port
    bool busy = false;   // an operation runs (a hold, a transmission, a message box)
    bool holding = false;
    Outcome last;  // of the last operation that ended, the start-up included

    bool operator==(const PanelView&) const = default;
};

// The state as one line of JSON: the record's fields by name, LEFT_GAIN, RIGHT_GAIN (null for
// a gain nobody set), "device",
// "reached_line" and, after a failure, "failure": {"title", "reason"}.
std::string StateJson(const PanelView& view);

}  // namespace telvis
