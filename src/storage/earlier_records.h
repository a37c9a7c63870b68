// The records of an earlier panel, taken into this one's data folder: the settings, the eight
// memories, the vertical position and the gains, copied byte for byte (the files are the same
// on every system). Only read from the earlier folders, never written there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvis {

// TELVIS.SET, TELVIS.ME1 .. TELVIS.ME8, TELVIS.CAL, TELVIS.AUD.
std::vector<std::string> RecordFileNames();

// Whether `folder` holds any record file, readable or not.
bool HoldsRecords(const std::filesystem::path& folder);

struct EarlierRecord {
    std::string name;            // "TELVIS.ME3"
    std::filesystem::path from;  // the file
};

// The records in `folders`, each name taken from the first folder that has it as a regular
// file; in the order of RecordFileNames().
std::vector<EarlierRecord> FindEarlierRecords(const std::vector<std::filesystem::path>& folders);

struct RecordsCopy {
    std::vector<EarlierRecord> copied;
    std::vector<std::string> failed;  // "TELVIS.ME3: the reason"
    // For the operator: what was copied from where, and what could not be, one line each.
    std::string Text() const;
};

// Copies the records found into `data_dir` (made when missing), byte for byte; a name the data
// folder has already is left alone. A record larger than any panel writes (kEarlierRecordLimit)
// is not taken.
inline constexpr size_t kEarlierRecordLimit = 64 * 1024;
RecordsCopy CopyEarlierRecords(const std::vector<EarlierRecord>& found,
                               const std::filesystem::path& data_dir);

}  // namespace telvis
