// Record reading followed by a full-state transmission, on the recording fakes and a real
// temporary folder. The first byte of an input chooses the path and the failures of the fakes:
//   bit 0   clear: the rest is TELVIS.ME1 and memory 1 is recalled;
//           set:   the rest is TELVIS.AUD (its first 4 bytes) and TELVIS.SET, and the panel
//                  starts up;
//   bit 1   the port control fails to open;
//   bits 2-7 when not 0, the Output call of that number (from 1) fails.
// Whatever the bytes, the panel must end with its port closed, nothing refused, the record's
// numbers in its fields, at most one failure report, and without one the terminator last.
#include <cstdint>
#include <vector>

#include "require.h"
#include "support/fakes.h"

namespace {

using namespace telvis;
using namespace telvis::test;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::vector<uint8_t> rest(data + 1, data + size);
    Rig rig;
    rig.port.fail_open = (flags & 2) != 0;
    rig.port.fail_output_at = (flags >> 2) - 1;

    std::vector<uint8_t> record;
    if (flags & 1) {
        const size_t gains = rest.size() < 4 ? rest.size() : 4;
        WriteBytes(rig.dir.path() / kGainsFile, {rest.begin(), rest.begin() + gains});
        record.assign(rest.begin() + gains, rest.end());
        WriteBytes(rig.dir.path() / kSettingsFile, record);
        rig.panel.StartUp();
    } else {
        record = rest;
        WriteBytes(rig.dir.path() / MemoryFile(1), record);
        rig.panel.RecallMemory(1);
    }

    // Every field holds the record's number (beyond its end, the 0 it had); the transmission
    // only brings a vertical position above the top down to the top.
    for (size_t i = 0; i < kRecordFields; ++i) {
        int16_t number = 0;
        if (2 * i + 1 < record.size())
            number = static_cast<int16_t>(record[2 * i] | (record[2 * i + 1] << 8));
        if (kRecordOrder[i] == &PanelState::SHIFT_LEVEL && number > 255 &&
            rig.panel.state.SHIFT_LEVEL == 255)
            continue;
        Require(rig.panel.state.*kRecordOrder[i] == number);
    }
    // Without a report, the whole transmission reached the line, ending with the terminator.
    const std::vector<int> line = LineBytes(rig.log);
    if (Entries(rig.log, "critical").empty()) Require(!line.empty() && line.back() == 78);
    Require(!rig.port.PortOpen());
    Require(!rig.panel.Refuses());
    Require(Entries(rig.log, "critical").size() <= 1);
    return 0;
}
