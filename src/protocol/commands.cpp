/*
 * Case-insensitive comparison and lookup over the control table kControlNames: by name for
 * requests, and by control for its name and caption.
 */
#include "protocol/commands.h"

#include <cctype>

namespace telvis {

// Compares character by character after tolower. Strings of different length never match.
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::span<const ControlName> ControlNames() {
    return kControlNames;
}

const ControlName* FindControlName(std::string_view name) {
    for (const ControlName& c : kControlNames) {
        if (SameWord(c.name, name)) return &c;
    }
    return nullptr;
}

const ControlName& NameOf(Control control) {
    for (const ControlName& c : kControlNames) {
        if (c.control == control) return c;
    }
    // Reached only for a control that has no entry in kControlNames.
    throw std::logic_error("a control with no name");
}

}  // namespace telvis
