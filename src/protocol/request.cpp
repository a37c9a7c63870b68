#include "protocol/request.h"

#include <charconv>
#include <utility>
#include <vector>

namespace telvis {

namespace {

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

constexpr ArrowName kArrowNames[] = {
    {"GRAT_UP_COM", Arrow::GRAT_UP_COM},     {"GRAT_DWN_COM", Arrow::GRAT_DWN_COM},
    {"SHIFTUP_COM", Arrow::SHIFTUP_COM},     {"SHIFTDWN_COM", Arrow::SHIFTDWN_COM},
    {"PHASE_CCW_COM", Arrow::PHASE_CCW_COM}, {"PHASE_CW_COM", Arrow::PHASE_CW_COM},
    {"CUR_RIGHT_COM", Arrow::CUR_RIGHT_COM}, {"CUR_LEFT_COM", Arrow::CUR_LEFT_COM},
    {"LEFT_AUD_UP", Arrow::LEFT_AUD_UP},     {"LEFT_AUD_DWN", Arrow::LEFT_AUD_DWN},
    {"RIGHT_AUD_UP", Arrow::RIGHT_AUD_UP},   {"RIGHT_AUD_DWN", Arrow::RIGHT_AUD_DWN},
};

}  // namespace

std::span<const ArrowName> ArrowNames() {
    return kArrowNames;
}

const ArrowName* FindArrowName(std::string_view name) {
    for (const ArrowName& a : kArrowNames) {
        if (SameWord(name, a.name)) return &a;
    }
    return nullptr;
}

std::optional<HoldRequest> ParseHold(std::string_view line, std::string* error) {
    const std::vector<std::string_view> w = Words(line);
    const ArrowName* arrow =
        w.size() == 3 && SameWord(w[0], "hold") ? FindArrowName(w[1]) : nullptr;
    const std::optional<int> ms = arrow ? Number(w[2], 1, kMaxHoldMs) : std::nullopt;
    if (!ms) {
        if (error) {
            *error =
                "usage: hold ARROW MS, ARROW an arrow's name (GRAT_UP_COM, ...), MS from 1 "
                "to " +
                std::to_string(kMaxHoldMs);
        }
        return std::nullopt;
    }
    return HoldRequest{arrow->arrow, *ms};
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

}  // namespace telvis
