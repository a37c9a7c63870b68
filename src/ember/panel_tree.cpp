/*
 * Builds the panel's Ember+ tree once, at construction, as a flat vector of entries, each keyed by
 * its whole path. Find and Children scan that vector, so a child's place among its siblings is its
 * order of insertion. The constructor walks the face's frames and each frame's parts in table
 * order, then the calibration arrows, then the menus. It turns each of these into a Description
 * plus two callbacks: read gives the value from a PanelView, and request turns a consumer's set or
 * invocation into a request line. The helpers in the anonymous namespace trim texts, pick a
 * control's mode group and read integer arguments for those callbacks.
 */
#include "ember/panel_tree.h"

#include <algorithm>

#include "face/panel_layout.h"
#include "link/port_map.h"
#include "panel/controls.h"
#include "protocol/request.h"

namespace telvis::ember {

namespace {

// Strips leading and trailing spaces only, not tabs. A null text gives an empty string, and so
// does an all-space text: erase(0, npos) drops it all, and npos + 1 wraps to 0.
std::string Trimmed(const char* text) {
    std::string t = text ? text : "";
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// What the face calls a part: its accessible name, else its caption.
std::string Described(const char* part, const char* caption) {
    const face::AccessibleText* text = face::AccessibleTextOf(part);
    return text ? text->name : Trimmed(caption);
}

// A mode or format control's field and texts.
const ModeGroup* GroupOf(Control control) {
    // The mode groups are tried first, then the three format controls. A control found in neither
    // gives null, and the constructor makes no enum parameter for it.
    if (const ModeGroup* group = FindModeGroup(control)) return group;
    for (const ModeGroup* group : {&kWfmVect, &kTopBtm, &kHalf}) {
        if (group->control == control) return group;
    }
    return nullptr;
}

// A Boolean counts as 1 or 0, so a consumer that sends true for a number still gets a line. A
// string, a null or a missing index gives nothing.
std::optional<int64_t> IntegerArgument(const std::vector<Value>& values, size_t i) {
    if (i >= values.size()) return std::nullopt;
    const Value& v = values[i];
    if (v.kind == Value::Kind::Integer) return v.integer;
    if (v.kind == Value::Kind::Boolean) return v.boolean ? 1 : 0;
    return std::nullopt;
}

// "VERB N": a request line of one integer (in range or not: the grammar judges).
auto NumberRequest(std::string verb) {
    // Takes exactly one argument. With verb "save", [Integer 5] gives "save 5" and [Boolean true]
    // gives "save 1"; two arguments, or a string, give nothing. The verb is copied into the lambda
    // so that it outlives this call.
    return [verb](const std::vector<Value>& v) -> std::optional<std::string> {
        const auto n = IntegerArgument(v, 0);
        if (!n || v.size() != 1) return std::nullopt;
        return verb + " " + std::to_string(*n);
    };
}

Description NodeNamed(std::string identifier, std::string description) {
    Description d;
    d.identifier = std::move(identifier);
    d.description = std::move(description);
    return d;
}

Value Int(int value) {
    return Value::Of(static_cast<int64_t>(value));
}

}  // namespace

// A value outside the three enumerators falls through to an empty identifier.
const char* LevelIdentifier(Level level) {
    switch (level) {
        case Level::GRAT:
            return "graticule";
        case Level::SHIFT:
            return "shift";
        case Level::PHASE:
            return "phase";
    }
    return "";
}

PanelTree::PanelTree(const std::string& name, const std::string& version) {
    const Path root = {1};
    uint32_t next = 1;
    // The root's children are numbered 1, 2, 3, ... by the running counter next. A deeper child
    // gets one more than the number of children its parent already has, so the first part added to
    // frame {1,2} becomes {1,2,1}. The returned reference points into entries_ and holds only
    // until the next add, since push_back may move the vector. Each caller therefore sets read and
    // request before it adds again.
    auto add = [&](Path parent, Description d) -> TreeEntry& {
        parent.push_back(parent == root ? next++
                                        : static_cast<uint32_t>(Children(parent).size() + 1));
        entries_.push_back({parent, std::move(d), {}, {}});
        return entries_.back();
    };
    // Pushed directly rather than through add, so it takes {1} itself and next still starts the
    // root's children at 1. Without a --name, the description is "telvis".
    entries_.push_back({root, NodeNamed("telvis", name.empty() ? "telvis" : name), {}, {}});

    auto parameter = [](std::string id, std::string text, ParameterType type) {
        Description d;
        d.kind = Description::Kind::Parameter;
        d.identifier = std::move(id);
        d.description = std::move(text);
        d.type = type;
        return d;
    };
    // Makes a writable enum parameter with states 1 to count, each state's text coming from
    // text_of. Read gives the PanelState field as it stands. Request gives "set <id> N" for one
    // integer argument and leaves N's range to the grammar.
    auto enum_parameter = [&](Path frame, const char* id, std::string text, int count,
                              std::function<std::string(int)> text_of, int16_t PanelState::*field) {
        Description d = parameter(id, std::move(text), ParameterType::Enum);
        d.writable = true;
        d.minimum = 1;
        d.maximum = count;
        for (int s = 1; s <= count; ++s) d.enum_map.emplace_back(text_of(s), s);
        TreeEntry& e = add(std::move(frame), std::move(d));
        e.read = [field](const PanelView& v) { return Int(v.state.*field); };
        e.request =
            [id = std::string(id)](const std::vector<Value>& v) -> std::optional<std::string> {
            const auto n = IntegerArgument(v, 0);
            if (!n || v.size() != 1) return std::nullopt;
            return "set " + id + " " + std::to_string(*n);
        };
    };

    // The frames of the main window, and what each holds, in the face's order.
    const auto frames = face::PanelFrames();
    // Stays empty if no frame is captioned AUDIO, and then the calibration gains are left out of
    // the tree.
    Path audio;
    // Frame f's node holds the parts whose frame index equals f, so a part's frame number must
    // follow the face's frame order.
    for (size_t f = 0; f < frames.size(); ++f) {
        const Path frame = add(root, NodeNamed(frames[f].caption, frames[f].caption)).path;
        if (std::string_view(frames[f].caption) == "AUDIO") audio = frame;
        // Within a frame, only the first sweep button makes the sweep parameter. Each level also
        // gets a single parameter, even though both an up arrow and a down arrow move it.
        bool sweep = false;
        std::vector<Level> levels;
        for (const face::LayoutPart& part : face::PanelParts()) {
            if (part.frame != static_cast<int>(f)) continue;
            if (part.kind == face::PartKind::Button) {
                if (const ModeGroup* group = GroupOf(part.control)) {
                    enum_parameter(
                        frame, NameOf(part.control).name, Described(part.name, part.caption),
                        group->count,
                        [group](int s) {
                            // States are numbered from 1, so state s reads states[s - 1]. A state
                            // with no press text is named by its number.
                            const char* text = group->states[static_cast<size_t>(s - 1)].press_text;
                            return text ? Trimmed(text) : std::to_string(s);  // the sizes by number
                        },
                        group->field);
                } else if (FindSweepButton(part.control) && !sweep) {
                    sweep = true;
                    enum_parameter(
                        frame, kSweepName, Described("Text7", "SWEEP"), kSweepStates,
                        [](int s) { return Trimmed(FindSweepValue(s)->press_text); },
                        &PanelState::SWEEP_STATE);
                }
            } else if (part.kind == face::PartKind::Arrow) {
                // Only arrows that move a PanelState level make a parameter. The level is told by
                // which field the step moves, and any field that is neither the graticule's nor
                // the shift's is taken as phase.
                const ArrowStep& step = ArrowStepOf(part.arrow);
                if (!step.level) continue;
                const Level which = step.level == &PanelState::GRAT_LEVEL    ? Level::GRAT
                                    : step.level == &PanelState::SHIFT_LEVEL ? Level::SHIFT
                                                                             : Level::PHASE;
                const LevelName* level = nullptr;
                for (const LevelName& l : LevelNames()) {
                    if (l.level == which) level = &l;
                }
                // Skipped when LevelNames has no such level or this frame already has it, so the
                // second arrow of a pair adds nothing.
                if (!level || std::find(levels.begin(), levels.end(), level->level) != levels.end())
                    continue;
                levels.push_back(level->level);
                // Described by the arrow's level caption. Its maximum is the face's top when the
                // face gives one, else kLevelTop, and the range starts at 0.
                const face::AccessibleText* text = face::AccessibleTextOf(part.name);
                Description d = parameter(LevelIdentifier(level->level), text ? text->level : "",
                                          ParameterType::Integer);
                d.writable = true;
                d.minimum = 0;
                d.maximum = text ? text->top : kLevelTop;
                TreeEntry& e = add(frame, std::move(d));
                e.read = [field = step.level](const PanelView& v) { return Int(v.state.*field); };
                // A set sends "level <word> N", where word is the LevelNames name rather than the
                // Ember+ identifier.
                e.request = [word = std::string(level->name)](
                                const std::vector<Value>& v) -> std::optional<std::string> {
                    const auto n = IntegerArgument(v, 0);
                    if (!n || v.size() != 1) return std::nullopt;
                    return "level " + word + " " + std::to_string(*n);
                };
            }
        }
    }
    // The calibration window's gains, with the audio.
    for (const face::LayoutPart& part : face::CalibrationParts()) {
        if (part.kind != face::PartKind::Arrow || audio.empty()) continue;
        const ArrowStep& step = ArrowStepOf(part.arrow);
        // Down arrows (negative delta) are skipped, so each gain, reached by both an up and a down
        // arrow, is added once. A gain step that is not LEFT_GAIN is taken as the right one.
        if (!step.gain || step.delta < 0) continue;
        const bool left = step.gain == &AudioGains::LEFT_GAIN;
        const face::AccessibleText* text = face::AccessibleTextOf(part.name);
        Description d =
            parameter(left ? "left" : "right", text ? text->level : "", ParameterType::Integer);
        d.writable = true;
        d.nullable = true;  // a gain nobody set is null
        d.minimum = 0;
        d.maximum = text ? text->top : kGainTop;
        TreeEntry& e = add(audio, std::move(d));
        // A gain that GainSet rejects reads as a null Value, which is why the parameter is
        // nullable.
        e.read = [field = step.gain](const PanelView& v) {
            return GainSet(v.gains.*field) ? Int(v.gains.*field) : Value{};
        };
        e.request = [side = std::string(left ? "left" : "right")](
                        const std::vector<Value>& v) -> std::optional<std::string> {
            const auto n = IntegerArgument(v, 0);
            if (!n || v.size() != 1) return std::nullopt;
            return "gain " + side + " " + std::to_string(*n);
        };
    }

    // The options and the memories, from the menus.
    std::string save = "SAVE", recall = "RECALL", beep = "BEEP", port = "PORT";
    // The defaults stand when the menus lack an entry. Beep and port take the menu captions, and
    // each Save-command entry adds a memory in menu order, so the k-th such caption names memory
    // k.
    std::vector<std::string> memories;
    for (const face::LayoutMenu& m : face::MenuEntries()) {
        if (m.command == face::MenuCommand::Beep) beep = m.caption;
        if (m.name == "PORT") port = m.caption;
        if (m.command == face::MenuCommand::Save) memories.push_back(m.caption);
    }
    {
        // Four ports, numbered 1 to 4 and named by PortName; a set becomes "port N".
        Description d = parameter("port", port, ParameterType::Enum);
        d.writable = true;
        d.minimum = 1;
        d.maximum = 4;
        for (int n = 1; n <= 4; ++n) d.enum_map.emplace_back(PortName(n), n);
        TreeEntry& e = add(root, std::move(d));
        e.read = [](const PanelView& v) { return Int(v.state.PORT_NUMBER); };
        e.request = NumberRequest("port");
    }
    {
        // A beep state of 1 reads as true, and any other value as false. A set takes only 0 or 1
        // (false and true count as these) and gives "beep off" or "beep on"; a 2 gives nothing.
        Description d = parameter("beep", beep, ParameterType::Boolean);
        d.writable = true;
        TreeEntry& e = add(root, std::move(d));
        e.read = [](const PanelView& v) { return Value::Of(v.state.BEEP_STATE == 1); };
        e.request = [](const std::vector<Value>& v) -> std::optional<std::string> {
            const auto n = IntegerArgument(v, 0);
            if (!n || v.size() != 1 || (*n != 0 && *n != 1)) return std::nullopt;
            return std::string("beep ") + (*n ? "on" : "off");
        };
    }
    // Read-only: no request is set, so a set here has no line. Memory n reads true when n is
    // absent from the view's memories; with memories {2, 5}, empty2 reads false and empty1 reads
    // true.
    for (size_t i = 0; i < memories.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        TreeEntry& e = add(root, parameter("empty" + std::to_string(n), memories[i] + " empty",
                                           ParameterType::Boolean));
        e.read = [n](const PanelView& v) {
            return Value::Of(std::find(v.memories.begin(), v.memories.end(), n) ==
                             v.memories.end());
        };
    }
    // Functions hang straight under the root and carry their argument names and types in their
    // description.
    auto function =
        [&](std::string id, std::string text,
            std::vector<std::pair<std::string, ParameterType>> arguments) -> TreeEntry& {
        Description d;
        d.kind = Description::Kind::Function;
        d.identifier = std::move(id);
        d.description = std::move(text);
        d.arguments = std::move(arguments);
        return add(root, std::move(d));
    };
    function("save", save, {{"n", ParameterType::Integer}}).request = NumberRequest("save");
    function("recall", recall, {{"n", ParameterType::Integer}}).request = NumberRequest("recall");
    function("step", "step an arrow",
             {{"arrow", ParameterType::String}, {"n", ParameterType::Integer}})
        .request = [](const std::vector<Value>& v) -> std::optional<std::string> {
        // Needs exactly a string followed by a number: ("GRAT_UP_COM", 3) gives "step GRAT_UP_COM
        // 3". A number sent as the arrow, or a third argument, gives nothing.
        const auto n = IntegerArgument(v, 1);
        if (v.size() != 2 || v[0].kind != Value::Kind::String || !n) return std::nullopt;
        // One word of the grammar: a blank would make it two.
        if (v[0].text.empty() || v[0].text.size() > 32 ||
            v[0].text.find_first_of(" \t\r\n") != std::string::npos)
            return std::nullopt;
        return "step " + v[0].text + " " + std::to_string(*n);
    };
    {
        // Both are read-only strings fixed at construction. The name parameter reads --name
        // exactly as given, even when empty, while the root's description falls back to telvis.
        TreeEntry& e = add(root, parameter("name", "the panel's name", ParameterType::String));
        e.read = [name](const PanelView&) { return Value::Of(name); };
        TreeEntry& v =
            add(root, parameter("version", "the program's version", ParameterType::String));
        v.read = [version](const PanelView&) { return Value::Of(version); };
    }
}

// A linear scan in insertion order: the first entry with an equal path wins, and an unknown path
// gives null.
const TreeEntry* PanelTree::Find(const Path& path) const {
    for (const TreeEntry& e : entries_) {
        if (e.path == path) return &e;
    }
    return nullptr;
}

// Keeps the entries exactly one level deeper whose path starts with path, in insertion order;
// under the empty path that is the root alone. The constructor's add also counts these to number a
// new child.
std::vector<const TreeEntry*> PanelTree::Children(const Path& path) const {
    std::vector<const TreeEntry*> children;
    for (const TreeEntry& e : entries_) {
        if (e.path.size() == path.size() + 1 &&
            std::equal(path.begin(), path.end(), e.path.begin()))
            children.push_back(&e);
    }
    return children;
}

}  // namespace telvis::ember
