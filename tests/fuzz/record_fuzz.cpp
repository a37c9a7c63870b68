// Record reading followed by a full-state transmission, on the recording fakes and a real
// temporary folder. The first byte of an input chooses the path and the failures of the fakes:
//   bit 0   clear: the rest is TELVIS.ME1 and memory 1 is recalled;
//           set:   the rest is TELVIS.AUD (its first 4 bytes) and TELVIS.SET, and the panel
//                  starts up;
//   bit 1   the port control fails to open;
//   bits 2-7 when not 0, the Output call of that number (from 1) fails.
// Whatever the bytes, the panel must end with its port closed, nothing refused, the record's
// numbers in its fields when the record is whole, nothing of a damaged record (a file cut short,
// gains out of 0..254) in its fields or on the line, a FILE ERROR for each damaged record, at
// most one failure report of the line, and without one the terminator last.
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

    const bool startup = (flags & 1) != 0;
    const Log criticals = Entries(rig.log, "critical");
    size_t file_errors = 0;
    for (const std::string& c : criticals) file_errors += c.rfind("critical FILE ERROR|", 0) == 0;
    const std::vector<int> line = LineBytes(rig.log);

    // A whole record is read; a record cut short is damaged and nothing of it is read: at
    // start-up the panel then acts from the starter setup, and sends nothing. An empty memory
    // is one never saved, and a recall of it sends the panel as it was.
    const bool whole = record.size() >= 2 * kRecordFields;
    const bool damaged = startup ? !whole : !whole && !record.empty();
    if (damaged) Require(line.empty());
    // A recall that sent nothing leaves the panel as it was (all 0).
    const bool undone = !startup && !criticals.empty() && line.empty();
    for (size_t i = 0; i < kRecordFields; ++i) {
        int16_t number = 0;
        if (startup && damaged) number = StarterState().*kRecordOrder[i];
        if (whole && !undone)
            number = static_cast<int16_t>(record[2 * i] | (record[2 * i + 1] << 8));
        // The transmission only brings a vertical position above the top down to the top.
        if (kRecordOrder[i] == &PanelState::SHIFT_LEVEL && number > 255 &&
            rig.panel.state.SHIFT_LEVEL == 255)
            continue;
        Require(rig.panel.state.*kRecordOrder[i] == number);
    }

    // The gains: none set from a missing or empty file; from a damaged one (short, or a gain
    // out of 0..254 that is not the mark of a gain nobody set) none either, and a FILE ERROR.
    size_t damaged_files = damaged ? 1 : 0;
    if (startup) {
        const std::vector<uint8_t> g(rest.begin(),
                                     rest.begin() + (rest.size() < 4 ? rest.size() : 4));
        AudioGains expected = kGainsNotSet;
        if (g.size() == 4) {
            const int16_t left = static_cast<int16_t>(g[0] | (g[1] << 8));
            const int16_t right = static_cast<int16_t>(g[2] | (g[3] << 8));
            auto fits = [](int16_t v) { return !GainSet(v) || (v >= 0 && v <= kGainTop); };
            if (fits(left) && fits(right)) {
                expected = {left, right};
            } else {
                ++damaged_files;
            }
        } else if (!g.empty()) {
            ++damaged_files;
        }
        Require(rig.panel.gains == expected);
        // A gain goes only for a side that is set, and only first.
        size_t i = 0;
        if (i < line.size() && line[i] == 140) {
            Require(GainSet(expected.LEFT_GAIN));
            i += 2;
        }
        if (i < line.size() && line[i] == 141) {
            Require(GainSet(expected.RIGHT_GAIN));
            i += 2;
        }
        Require(i >= line.size() || line[i] == 100);
    }
    Require(file_errors == damaged_files);

    // Without a report of the line, the whole transmission reached it, ending with the
    // terminator.
    if (criticals.size() == file_errors && !damaged) Require(!line.empty() && line.back() == 78);
    Require(!rig.port.PortOpen());
    Require(!rig.panel.Refuses());
    Require(criticals.size() - file_errors <= 1);
    return 0;
}
