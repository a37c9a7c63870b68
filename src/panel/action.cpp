/*
 * Renders a PanelView as one JSON object for the panel's viewers. StateJson walks the record's
 * fields in kRecordOrder and names each from kFieldNames at the same index. After each field it
 * asks ShownFor for the words the panel shows, taken from the control tables, the port names and
 * fixed words. Gains, memories, device, name and the last outcome follow, and JsonString escapes
 * every string written.
 */
#include "panel/action.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "link/port_map.h"
#include "panel/controls.h"

namespace telvis {

namespace {

// Entry i names the field kRecordOrder[i] points to, so both lists must stay in the same order.
constexpr std::array<const char*, kRecordFields> kFieldNames = {
    "GRAT_LEVEL",       "SHIFT_LEVEL",       "PHASE_LEVEL",   "PORT_NUMBER",     "BEEP_STATE",
    "SYN_STATE",        "CALIB_STATE",       "FORMAT_SELECT", "WFM_VECT_STATE",  "TOP_BTM_STATE",
    "HALF_STATE",       "MIX_STATE",         "FILTER_STATE",  "VERT_GAIN_STATE", "SWEEP_STATE",
    "PHASE_GAIN_STATE", "PERSISTANCE_STATE", "PPM_VU_STATE",  "PAL_SW_STATE",    "AUDIO_STATE",
    "ON_OFF_STATE",     "IN_AB_STATE",
};

void JsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Strips only spaces, which the tables use to place text in a box: "  EXT" becomes "EXT". A null
// pointer gives an empty string.
std::string Trimmed(const char* text) {
    std::string_view t = text ? text : "";
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return std::string(t);
}

// What the panel shows for the record's field `field` at `value`, under the name of the
// control (or menu) it belongs to; nothing for a field shown as a number (the levels). A value
// the panel has no words for is shown as null.
struct Shown {
    const char* key;
    std::optional<std::string> text;
};
// Finds the field's group by comparing member pointers. The three level fields match none of the
// branches, so StateJson writes no word key after them.
std::optional<Shown> ShownFor(int16_t PanelState::*field, int value) {
    for (const ModeGroup* group :
         {&kModeGroups[0], &kModeGroups[1], &kModeGroups[2], &kModeGroups[3], &kModeGroups[4],
          &kModeGroups[5], &kModeGroups[6], &kModeGroups[7], &kModeGroups[8], &kModeGroups[9],
          &kModeGroups[10], &kModeGroups[11], &kWfmVect, &kTopBtm, &kHalf}) {
        if (group->field != field) continue;
        // The key is the control's name. A value outside 1..count leaves text empty, which
        // StateJson writes as null.
        Shown shown{NameOf(group->control).name, std::nullopt};
        if (const ModeState* state = group->Match(value)) {
            // The size shows in no box: its sizes by number.
            shown.text = state->press_text ? Trimmed(state->press_text) : std::to_string(value);
        }
        return shown;
    }
    if (field == &PanelState::SWEEP_STATE) {
        const SweepButton* sweep = FindSweepValue(value);
        // Sweep values 1 to 6 are looked up in kSweepButtons, so 3 gives "HMAG" and 7 gives null.
        return Shown{"SWEEP", sweep ? std::optional(Trimmed(sweep->press_text)) : std::nullopt};
    }
    if (field == &PanelState::PORT_NUMBER) {
        return Shown{"PORT",
                     value >= 1 && value <= 4 ? std::optional(PortName(value)) : std::nullopt};
    }
    if (field == &PanelState::BEEP_STATE) {
        return Shown{"BEEP", value == 0   ? std::optional<std::string>("OFF")
                             : value == 1 ? std::optional<std::string>("ON")
                                          : std::nullopt};
    }
    if (field == &PanelState::FORMAT_SELECT) {
        // Which of the two format controls the format box shows.
        return Shown{"FORMAT", value == 1   ? std::optional<std::string>("TOP_BTM")
                               : value == 2 ? std::optional<std::string>("WFM_VECT")
                                            : std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

std::string StateJson(const PanelView& view) {
    std::string out = "{";
    for (int i = 0; i < kRecordFields; ++i) {
        // The int16_t field widens to int for the number written.
        const int value = view.state.*kRecordOrder[i];
        JsonString(out, kFieldNames[i]);
        // Every member ends with a comma, which is never left trailing because the fixed members
        // below always come later.
        out += ':' + std::to_string(value) + ',';
        if (const std::optional<Shown> shown = ShownFor(kRecordOrder[i], value)) {
            JsonString(out, shown->key);
            out += ':';
            if (shown->text) {
                JsonString(out, *shown->text);
            } else {
                out += "null";
            }
            out += ',';
        }
    }
    // A gain nobody set has no value.
    for (const auto& [name, gain] : {std::pair{"\"LEFT_GAIN\":", view.gains.LEFT_GAIN},
                                     std::pair{"\"RIGHT_GAIN\":", view.gains.RIGHT_GAIN}}) {
        out += name;
        // GainSet decides whether the gain is written as a number or as null.
        out += GainSet(gain) ? std::to_string(gain) : std::string("null");
        out += ',';
    }
    out += "\"memories\":[";
    for (size_t i = 0; i < view.memories.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(view.memories[i]);
    }
    out += "],";
    out += "\"device\":";
    JsonString(out, view.device);
    out += ",\"name\":";
    // An empty name is written as null rather than "".
    if (view.name.empty()) {
        out += "null";
    } else {
        JsonString(out, view.name);
    }
    out += ",\"reached_line\":";
    out += view.last.ok ? "true" : "false";
    // The failure object appears only when the last outcome failed, and only its title and reason
    // are written.
    if (!view.last.ok) {
        out += ",\"failure\":{\"title\":";
        JsonString(out, view.last.title);
        out += ",\"reason\":";
        JsonString(out, view.last.reason);
        out += '}';
    }
    out += '}';
    return out;
}

}  // namespace telvis
