/*
 * Finds the record files of earlier panels and copies them into this panel's data folder.
 * RecordFileNames fixes the order everything follows. FindEarlierRecords takes each name from the
 * first folder listed that has it. CopyEarlierRecords copies each name the data folder lacks,
 * collecting failures instead of stopping. RecordsCopy::Text reports the result for the operator.
 */
#include "storage/earlier_records.h"

#include <system_error>

#include "files/files.h"
#include "storage/record_files.h"

namespace telvis {

namespace fs = std::filesystem;

namespace {

// A path as UTF-8 text, whatever the system's own encoding of names.
std::string Utf8(const fs::path& path) {
    // u8string gives char8_t text; its bytes are copied as they are, so names stay UTF-8 on every
    // system.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::vector<std::string> RecordFileNames() {
    std::vector<std::string> names{kSettingsFile};
    for (int n = 1; n <= 8; ++n) names.push_back(MemoryFile(n));
    names.push_back(kVertFile);
    names.push_back(kGainsFile);
    return names;
}

bool HoldsRecords(const fs::path& folder) {
    RecordFiles files(folder);
    for (const std::string& name : RecordFileNames()) {
        if (files.Has(name)) return true;
    }
    return false;
}

std::vector<EarlierRecord> FindEarlierRecords(const std::vector<fs::path>& folders) {
    std::vector<EarlierRecord> found;
    for (const std::string& name : RecordFileNames()) {
        for (const fs::path& folder : folders) {
            std::error_code error;
            if (fs::is_regular_file(folder / name, error)) {
                found.push_back({name, folder / name});
                // The first folder in `folders` that has the name wins; later folders are not
                // looked at for it.
                break;
            }
        }
    }
    return found;
}

RecordsCopy CopyEarlierRecords(const std::vector<EarlierRecord>& found, const fs::path& data_dir) {
    RecordsCopy copy;
    std::error_code error;
    // A failure here is kept and thrown for each record, so every record is reported as not
    // copied.
    fs::create_directories(data_dir, error);
    for (const EarlierRecord& record : found) {
        try {
            if (error) throw files::FileError(error.message());
            // An existing file is skipped and is listed neither as copied nor as failed.
            if (RecordFiles(data_dir).Has(record.name)) continue;
            // Reading one byte past the limit shows an oversized file: 65537 bytes read means the
            // file exceeds 65536.
            const auto bytes =
                files::ReadStart(record.from, kEarlierRecordLimit + 1, files::Links::Follow);
            if (!bytes) throw files::FileError("gone since it was found");
            if (bytes->size() > kEarlierRecordLimit)
                throw files::FileError("larger than any record, not taken");
            files::WriteStart(data_dir / record.name, *bytes);
            copy.copied.push_back(record);
        } catch (const std::exception& e) {
            copy.failed.push_back(record.name + ": " + e.what());
        }
    }
    return copy;
}

std::string RecordsCopy::Text() const {
    std::string text;
    // One line per folder, the names in the order copied.
    for (size_t i = 0; i < copied.size();) {
        // Only neighbouring entries are grouped; since the order follows the names, one folder can
        // get several lines.
        const fs::path folder = copied[i].from.parent_path();
        text += "Copied from " + Utf8(folder) + ":";
        for (; i < copied.size() && copied[i].from.parent_path() == folder; ++i)
            text += " " + copied[i].name;
        text += "\n";
    }
    for (const std::string& line : failed) text += "Not copied: " + line + "\n";
    return text;
}

}  // namespace telvis
