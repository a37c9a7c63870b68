#include "panel/action.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

namespace telvis {

namespace {

constexpr std::array<ControlName, 25> kControlNames = {{
    {"SYN", "SYNC", Control::SYN},
    {"CALIB", "CAL", Control::CALIB},
    {"MIX", "MIX", Control::MIX},
    {"ON_OFF_COM", "ON", Control::ON_OFF_COM},
    {"PERSISTANCE", "STORE", Control::PERSISTANCE},
    {"IN_AB", "IN A/B", Control::IN_AB},
    {"FILTER", "FILTER", Control::FILTER},
    {"VERT_GAIN", "GAIN", Control::VERT_GAIN},
    {"PHASE_GAIN", "GAIN", Control::PHASE_GAIN},
    {"PAL_SW", "PAL SW", Control::PAL_SW},
    {"AUDIO", "ON", Control::AUDIO},
    {"PPM_VU", "P/V", Control::PPM_VU},
    {"H", "H", Control::H},
    {"V", "V", Control::V},
    {"HMAG", "H MAG", Control::HMAG},
    {"VMAG", "V MAG", Control::VMAG},
    {"H2", "2H", Control::H2},
    {"V2", "2V", Control::V2},
    {"WFM_VECT", "WFMVEC", Control::WFM_VECT},
    {"TOP_BTM", "TOP BOT", Control::TOP_BTM},
    {"HALF", "SIZE", Control::HALF},
    {"RECALL_HORZ", "(horizontal recall)", Control::RECALL_HORZ},
    {"RECALL_PHASE", "(phase recall)", Control::RECALL_PHASE},
    {"STORE_VERT", "S", Control::STORE_VERT},
    {"RECALL_VERT", "R", Control::RECALL_VERT},
}};

constexpr std::array<const char*, kRecordFields> kFieldNames = {
    "GRAT_LEVEL",       "SHIFT_LEVEL",       "PHASE_LEVEL",   "PORT_NUMBER",     "BEEP_STATE",
    "SYN_STATE",        "CALIB_STATE",       "FORMAT_SELECT", "WFM_VECT_STATE",  "TOP_BTM_STATE",
    "HALF_STATE",       "MIX_STATE",         "FILTER_STATE",  "VERT_GAIN_STATE", "SWEEP_STATE",
    "PHASE_GAIN_STATE", "PERSISTANCE_STATE", "PPM_VU_STATE",  "PAL_SW_STATE",    "AUDIO_STATE",
    "ON_OFF_STATE",     "IN_AB_STATE",
};

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A whole decimal number within [low, high].
std::optional<int> Number(std::string_view word, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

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

std::span<const ControlName> ControlNames() {
    return kControlNames;
}

const ControlName* FindControlName(std::string_view name) {
    for (const ControlName& c : kControlNames) {
        if (SameWord(c.name, name)) return &c;
    }
    return nullptr;
}

std::optional<Action> ParseAction(std::string_view line, std::string* error) {
    const std::vector<std::string_view> w = Words(line);
    auto fail = [&](std::string why) -> std::optional<Action> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (w.empty()) return fail("empty request");
    const std::string_view verb = w[0];
    Action a;
    auto args = [&](size_t n) { return w.size() == n + 1; };

    if (SameWord(verb, "state") || SameWord(verb, "raise")) {
        if (!args(0)) return fail(std::string(verb) + " takes no argument");
        a.kind = SameWord(verb, "state") ? Action::Kind::State : Action::Kind::Raise;
        return a;
    }
    if (SameWord(verb, "press")) {
        if (!args(1)) return fail("usage: press NAME");
        const ControlName* c = FindControlName(w[1]);
        if (!c) return fail("no control named " + std::string(w[1]));
        a.kind = Action::Kind::Click;
        a.control = c->control;
        return a;
    }
    struct Numbered {
        const char* verb;
        Action::Kind kind;
        int low, high;
    };
    static constexpr Numbered kNumbered[] = {{"recall", Action::Kind::Recall, 1, 8},
                                             {"save", Action::Kind::Save, 1, 8},
                                             {"port", Action::Kind::Port, 1, 4}};
    for (const Numbered& n : kNumbered) {
        if (!SameWord(verb, n.verb)) continue;
        const std::optional<int> number = args(1) ? Number(w[1], n.low, n.high) : std::nullopt;
        if (!number) {
            return fail("usage: " + std::string(n.verb) + " N, N from " + std::to_string(n.low) +
                        " to " + std::to_string(n.high));
        }
        a.kind = n.kind;
        a.number = *number;
        return a;
    }
    if (SameWord(verb, "beep")) {
        if (!args(1) || !(SameWord(w[1], "on") || SameWord(w[1], "off")))
            return fail("usage: beep on|off");
        a.kind = Action::Kind::Beep;
        a.number = SameWord(w[1], "on") ? 1 : 0;
        return a;
    }
    if (SameWord(verb, "level")) {
        static constexpr std::pair<const char*, Level> kLevels[] = {
            {"graticule", Level::GRAT}, {"vertical", Level::SHIFT}, {"phase", Level::PHASE}};
        const std::optional<int> value = args(2) ? Number(w[2], 0, kLevelTop) : std::nullopt;
        for (const auto& [name, level] : kLevels) {
            if (value && SameWord(w[1], name)) {
                a.kind = Action::Kind::Level;
                a.level = level;
                a.value = *value;
                return a;
            }
        }
        return fail("usage: level graticule|vertical|phase VALUE, VALUE from 0 to 255");
    }
    if (SameWord(verb, "gain")) {
        const std::optional<int> value = args(2) ? Number(w[2], 0, kGainTop) : std::nullopt;
        if (!value || !(SameWord(w[1], "left") || SameWord(w[1], "right")))
            return fail("usage: gain left|right VALUE, VALUE from 0 to 254");
        a.kind = Action::Kind::Gain;
        a.side = SameWord(w[1], "left") ? Side::LEFT : Side::RIGHT;
        a.value = *value;
        return a;
    }
    return fail("unknown request " + std::string(verb.substr(0, 32)));
}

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
