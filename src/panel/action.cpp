#include "panel/action.h"

#include <array>
#include <utility>

namespace telvis {

namespace {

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

}  // namespace

std::string StateJson(const PanelView& view) {
    std::string out = "{";
    for (int i = 0; i < kRecordFields; ++i) {
        JsonString(out, kFieldNames[i]);
        out += ':' + std::to_string(view.state.*kRecordOrder[i]) + ',';
    }
    // A gain nobody set has no value.
    for (const auto& [name, gain] : {std::pair{"\"LEFT_GAIN\":", view.gains.LEFT_GAIN},
                                     std::pair{"\"RIGHT_GAIN\":", view.gains.RIGHT_GAIN}}) {
        out += name;
        out += GainSet(gain) ? std::to_string(gain) : std::string("null");
        out += ',';
    }
    out += "\"device\":";
    JsonString(out, view.device);
    out += ",\"reached_line\":";
    out += view.last.ok ? "true" : "false";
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
