#include "protocol/commands.h"

#include <array>
#include <cctype>

namespace telvis {

namespace {

// In the order a list of the controls shows them; the captions are the buttons' own.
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
    {"RECALL_HORZ", " ", Control::RECALL_HORZ, "(horizontal recall)"},
    {"RECALL_PHASE", " ", Control::RECALL_PHASE, "(phase recall)"},
    {"STORE_VERT", "S", Control::STORE_VERT},
    {"RECALL_VERT", "R", Control::RECALL_VERT},
}};

}  // namespace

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
    throw std::logic_error("a control with no name");
}

}  // namespace telvis
