/*
 * Parses one request line of the control socket into an Action. The line is split into
 * blank-separated words, the first word is matched case-insensitively against the request verbs,
 * and each verb checks its word count, names and number ranges. A failed parse sets an optional
 * error text and an optional fault kind: Malformed for a bad form, Unknown for a name that matches
 * nothing. Unknown names get suggestions from Folded and Distance over the control and arrow
 * tables, and unknown verbs get suggestions from the verb list.
 */
#include "protocol/request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <utility>
#include <vector>

namespace telvis {

namespace {

// Splits only on spaces and tabs. Runs of blanks collapse, and leading and trailing blanks are
// ignored: "  press  SYN " gives "press" and "SYN". The views point into `line`, so it must
// outlive them.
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
    // from_chars accepts a leading minus but no plus sign or blanks. The end check rejects
    // trailing characters such as "12x", and an out-of-range int returns an error.
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Serves both name lookup in FindArrowName and the suggestions in NearNames.
constexpr ArrowName kArrowNames[] = {
    {"GRAT_UP_COM", Arrow::GRAT_UP_COM},     {"GRAT_DWN_COM", Arrow::GRAT_DWN_COM},
    {"SHIFTUP_COM", Arrow::SHIFTUP_COM},     {"SHIFTDWN_COM", Arrow::SHIFTDWN_COM},
    {"PHASE_CCW_COM", Arrow::PHASE_CCW_COM}, {"PHASE_CW_COM", Arrow::PHASE_CW_COM},
    {"CUR_RIGHT_COM", Arrow::CUR_RIGHT_COM}, {"CUR_LEFT_COM", Arrow::CUR_LEFT_COM},
    {"LEFT_AUD_UP", Arrow::LEFT_AUD_UP},     {"LEFT_AUD_DWN", Arrow::LEFT_AUD_DWN},
    {"RIGHT_AUD_UP", Arrow::RIGHT_AUD_UP},   {"RIGHT_AUD_DWN", Arrow::RIGHT_AUD_DWN},
};

constexpr LevelName kLevelNames[] = {
    {"graticule", Level::GRAT}, {"vertical", Level::SHIFT}, {"phase", Level::PHASE}};

// The word in capitals without its blanks: "Top Bot" -> "TOPBOT".
std::string Folded(std::string_view word) {
    // Underscores are dropped as well as spaces, so "ON_OFF_COM" and "On Off Com" both fold to
    // "ONOFFCOM".
    std::string folded;
    for (const char c : word) {
        if (c != ' ' && c != '_')
            folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return folded;
}

// How many letters to insert, remove, change or swap with the next to make one word the other.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// "; did you mean NAME?" for the names near `word`: those whose caption it is (a control's
// caption finds its name), else those a letter or two away; empty when none is near.
std::string NearNames(std::string_view word, bool controls) {
    const std::string folded = Folded(word);
    std::vector<std::string> near;
    if (controls) {
        for (const ControlName& c : ControlNames()) {
            // A caption can be shared: "GAIN" matches both VERT_GAIN and PHASE_GAIN, and both are
            // suggested.
            if (!folded.empty() && Folded(c.caption) == folded) near.emplace_back(c.name);
        }
    }
    // The search widens from distance 1 to 2 only while nothing has been found, and only for words
    // longer than the distance. A one-letter word therefore gets no distance-based suggestions,
    // and a two-letter word only those within 1.
    for (size_t most = 1; near.empty() && most <= 2 && folded.size() > most; ++most) {
        auto consider = [&](const char* name) {
            if (Distance(folded, Folded(name)) <= most) near.emplace_back(name);
        };
        if (controls) {
            for (const ControlName& c : ControlNames()) consider(c.name);
        } else {
            for (const ArrowName& a : kArrowNames) consider(a.name);
        }
    }
    // More than three candidates are treated as too vague to suggest.
    if (near.empty() || near.size() > 3) return {};
    std::string text = "; did you mean ";
    for (size_t i = 0; i < near.size(); ++i) {
        // Joins the names as "A", "A or B", or "A, B or C".
        if (i > 0) text += i + 1 == near.size() ? " or " : ", ";
        text += near[i];
    }
    return text + "?";
}

// The names `set` takes: the controls that keep a state, and the sweep.
std::string StatefulNames() {
    // The controls are listed in table order, with the sweep last.
    std::string names;
    for (const ControlName& c : ControlNames()) {
        if (c.states > 0) names += std::string(c.name) + ", ";
    }
    return names + kSweepName;
}

}  // namespace

std::span<const ArrowName> ArrowNames() {
    return kArrowNames;
}

std::span<const LevelName> LevelNames() {
    return kLevelNames;
}

const ArrowName* FindArrowName(std::string_view name) {
    for (const ArrowName& a : kArrowNames) {
        if (SameWord(name, a.name)) return &a;
    }
    return nullptr;
}

std::optional<Action> ParseAction(std::string_view line, std::string* error, RequestFault* fault) {
    const std::vector<std::string_view> w = Words(line);
    // Both `error` and `fault` may be null; each is written only when given.
    auto fail_as = [&](RequestFault kind, std::string why) -> std::optional<Action> {
        if (error) *error = std::move(why);
        if (fault) *fault = kind;
        return std::nullopt;
    };
    auto fail = [&](std::string why) { return fail_as(RequestFault::Malformed, std::move(why)); };
    auto unknown = [&](std::string why) { return fail_as(RequestFault::Unknown, std::move(why)); };
    // Names in answers are cut short: a request line may be long.
    auto quoted = [](std::string_view word) { return std::string(word.substr(0, 32)); };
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
        if (w.size() < 2) return fail("usage: press NAME");
        // A name of several words is a caption ("IN A/B"): never a control's name, but its
        // control is named as for any other caption.
        const std::string_view name =
            line.substr(w[1].data() - line.data(), w.back().data() + w.back().size() - w[1].data());
        // Only a single word is looked up. A name of several words fails, but its folded caption
        // can still suggest the control, as "IN A/B" suggests IN_AB.
        const ControlName* c = args(1) ? FindControlName(name) : nullptr;
        if (!c) return unknown("no control named " + quoted(name) + NearNames(name, true));
        a.kind = Action::Kind::Click;
        a.control = c->control;
        return a;
    }
    if (SameWord(verb, "set")) {
        if (!args(2)) return fail("usage: set NAME STATE");
        const bool sweep = SameWord(w[1], kSweepName);
        const ControlName* c = sweep ? nullptr : FindControlName(w[1]);
        if (!sweep && !c)
            return unknown("no control named " + quoted(w[1]) + NearNames(w[1], true));
        const int states = sweep ? kSweepStates : c->states;
        // states is 0 only for a control found in the table, since the sweep always has 6, so c is
        // not null here.
        if (states == 0) {
            return unknown(std::string(c->name) +
                           " keeps no state; the controls that do: " + StatefulNames());
        }
        const std::optional<int> state = Number(w[2], 1, states);
        if (!state) {
            return fail("usage: set " + std::string(sweep ? kSweepName : c->name) +
                        " STATE, STATE from 1 to " + std::to_string(states));
        }
        // The sweep is told by its first button; the panel sets the button of that value.
        return Action::SetTo(sweep ? Control::H : c->control, *state);
    }
    struct Numbered {
        const char* verb;
        Action::Kind kind;
        int low, high;
    };
    static constexpr Numbered kNumbered[] = {{"recall", Action::Kind::Recall, 1, 8},
                                             {"save", Action::Kind::Save, 1, 8},
                                             {"port", Action::Kind::Port, 1, 4}};
    // These three verbs share one form: a single number within the verb's own range.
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
    if (SameWord(verb, "hold")) {
        const ArrowName* arrow = args(2) ? FindArrowName(w[1]) : nullptr;
        if (args(2) && !arrow)
            return unknown("no arrow named " + quoted(w[1]) + NearNames(w[1], false));
        const std::optional<int> ms = args(2) ? Number(w[2], 1, kMaxHoldMs) : std::nullopt;
        if (!ms) return fail("usage: hold ARROW MS, MS from 1 to " + std::to_string(kMaxHoldMs));
        // Pressed builds a fresh action, so number must be set after it.
        a = Action::Pressed(arrow->arrow);
        a.number = *ms;
        return a;
    }
    if (SameWord(verb, "step")) {
        const ArrowName* arrow = args(1) || args(2) ? FindArrowName(w[1]) : nullptr;
        if ((args(1) || args(2)) && !arrow)
            return unknown("no arrow named " + quoted(w[1]) + NearNames(w[1], false));
        // With no count given, one step is made.
        const std::optional<int> count = args(1)   ? 1
                                         : args(2) ? Number(w[2], 1, kMaxSteps)
                                                   : std::nullopt;
        if (!count) return fail("usage: step ARROW [N], N from 1 to " + std::to_string(kMaxSteps));
        a.kind = Action::Kind::Step;
        a.arrow = arrow->arrow;
        a.number = *count;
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
        // A known name with a bad value, or a wrong word count, is Malformed. An unknown name in a
        // line with the right word count is Unknown.
        const std::optional<int> value = args(2) ? Number(w[2], 0, kLevelTop) : std::nullopt;
        for (const auto& [name, level] : kLevelNames) {
            if (value && SameWord(w[1], name)) {
                a.kind = Action::Kind::Level;
                a.level = level;
                a.value = *value;
                return a;
            }
        }
        const std::string usage = "level graticule|vertical|phase VALUE, VALUE from 0 to 255";
        if (args(2) && std::none_of(std::begin(kLevelNames), std::end(kLevelNames),
                                    [&](const auto& l) { return SameWord(w[1], l.name); })) {
            return unknown("no level named " + quoted(w[1]) + "; " + usage);
        }
        return fail("usage: " + usage);
    }
    if (SameWord(verb, "gain")) {
        const std::optional<int> value = args(2) ? Number(w[2], 0, kGainTop) : std::nullopt;
        // A side is recognised only when the line has exactly three words; otherwise the usage
        // text is returned.
        const bool side = args(2) && (SameWord(w[1], "left") || SameWord(w[1], "right"));
        if (args(2) && !side)
            return unknown("no gain named " + quoted(w[1]) +
                           "; usage: gain left|right VALUE, VALUE from 0 to 254");
        if (!value || !side) return fail("usage: gain left|right VALUE, VALUE from 0 to 254");
        a.kind = Action::Kind::Gain;
        a.side = SameWord(w[1], "left") ? Side::LEFT : Side::RIGHT;
        a.value = *value;
        return a;
    }
    // A near request's name: "stat" -> "state".
    static constexpr const char* kVerbs[] = {"press", "recall", "save", "level", "gain",  "port",
                                             "beep",  "hold",   "step", "state", "raise", "set"};
    // The nearest verb wins, and ties keep the earlier verb in kVerbs. Words of two letters or
    // fewer get no suggestion, and folding makes case irrelevant: "STAT" is one edit from "state".
    std::string near;
    size_t nearest = 3;  // at most two letters away
    for (const char* v : kVerbs) {
        const size_t d = Distance(Folded(verb), Folded(v));
        if (verb.size() > 2 && d < nearest) {
            near = v;
            nearest = d;
        }
    }
    return unknown("unknown request " + quoted(verb) +
                   (near.empty() ? std::string() : "; did you mean " + near + "?"));
}

}  // namespace telvis
