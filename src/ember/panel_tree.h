// The panel as an Ember+ tree, laid out from the face's tables: a root node for the panel
// (its name and the program's version), under it a node per frame of the main window
// (DISPLAY, WAVEFORM, VECTOR, AUDIO) holding that frame's controls: each control that keeps a
// state an enum parameter named as telvis-ctl names it, valued by the state number the record
// keeps, the panel's texts its enumeration; the sweep one such parameter; the levels its arrows
// move integer parameters; the calibration window's gains in AUDIO. Then the port, the beep,
// each memory's emptiness (read-only), and the functions save(n), recall(n) and step(arrow, n).
// A set or an invocation becomes a request line of the one grammar (protocol/request.h).
// No Qt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ember/glow.h"
#include "panel/action.h"

namespace telvis::ember {

struct TreeEntry {
    Path path;
    Description description;
    // A parameter's value as the panel has it.
    std::function<Value(const PanelView&)> read;
    // The request line a set to this value (a parameter) or an invocation with these arguments
    // (a function) asks for; nothing when the value or arguments have no request. Null for a
    // read-only parameter and a node.
    std::function<std::optional<std::string>(const std::vector<Value>&)> request;
};

class PanelTree {
public:
    // `name`: the panel's --name (empty: none given); `version`: the program's.
    PanelTree(const std::string& name, const std::string& version);

    const std::vector<TreeEntry>& Entries() const { return entries_; }
    const TreeEntry* Find(const Path& path) const;
    // The entries right under `path`, in order; the root's under the empty path.
    std::vector<const TreeEntry*> Children(const Path& path) const;

private:
    std::vector<TreeEntry> entries_;
};

// The Ember+ identifiers of the levels (graticule, shift, phase).
const char* LevelIdentifier(Level level);

}  // namespace telvis::ember
