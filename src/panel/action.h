// What the panel's viewers share beyond the request grammar (protocol/request.h): where an
// action came from, what an operation reported, and the one PanelView every viewer reads the
// panel through.
#pragma once

#include <string>
#include <vector>

#include "panel/panel.h"
#include "protocol/request.h"

namespace telvis {

// Where an action came from: Script is the control socket, Api the HTTP API, Ember a control
// system over Ember+.
enum class Origin { Window, Script, Browser, Api, Osc, Ember };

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

// What every viewer of the panel shows.
struct PanelView {
    PanelState state;
    AudioGains gains;
    std::string device;         // the device behind the current port
    std::string name;           // the instrument's name (--name); empty: none given
    std::vector<int> memories;  // the memories (1..8) that hold a record, as last looked at
    bool busy = false;          // an operation runs (a hold, a transmission, a message box)
    bool holding = false;
    Outcome last;  // of the last operation that ended, the start-up included

    bool operator==(const PanelView&) const = default;
};

// The state as one line of JSON: the record's fields by name, each followed by what the panel
// shows for it where it shows words ("SYN_STATE":2,"SYN":"EXT"; null for a value it has no
// words for), LEFT_GAIN, RIGHT_GAIN (null for a gain nobody set), "memories" (the numbers of
// those holding a record), "device", "name" (null when none was given), "reached_line" and,
// after a failure, "failure": {"title", "reason"}.
std::string StateJson(const PanelView& view);

}  // namespace telvis
