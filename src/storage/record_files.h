// The fixed-size record files of the data folder: little-endian signed 16-bit numbers, no
// header. Reading never creates a file. A missing or empty file holds no record (an empty one is
// what opening a record that was never written leaves behind), and reading it changes nothing;
// a file shorter than its record, or a record holding a number it cannot hold, is damaged:
// reading it fails with a StorageError saying why, and changes nothing either. Writing overwrites
// from the first byte and keeps the tail of a longer file; the new file is written beside the old
// one and then put in its place, so a write that fails (a full disk) leaves the old file as it was.
// An old file more than 64 KB longer than the record is written in place instead, its first bytes
// only, so that a save costs the same whatever the old file's size. A record is never read or
// written through a symbolic link: a link in its place fails at once as a damaged record and is
// left as it is. Only regular files are opened (the type is looked at first): anything else (a
// named pipe, a device, a folder) fails at once with "not a regular file", never waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/panel_state.h"

namespace telvis {

inline constexpr const char* kSettingsFile = "TELVIS.SET";
inline constexpr const char* kVertFile = "TELVIS.CAL";
inline constexpr const char* kGainsFile = "TELVIS.AUD";
inline constexpr const char* kHelpFile = "TELVIS.HLP";
std::string MemoryFile(int n);  // "TELVIS.ME1" .. "TELVIS.ME8"

// A file that could not be opened, read or written.
class StorageError : public std::runtime_error {
public:
    StorageError(std::string file, std::string reason);
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }

private:
    std::string file_;
    std::string reason_;
};

class RecordFiles {
public:
    explicit RecordFiles(std::filesystem::path folder);
    const std::filesystem::path& folder() const { return folder_; }
    // Whether the folder holds something by this name, readable or not (a link too, whatever
    // it points at): only a name that is surely not there says no.
    bool Has(const std::string& file) const;
    // Whether the file by this name is a regular file with nothing in it.
    bool Empty(const std::string& file) const;
    // Whether the file holds a record: a regular file, not empty (read without opening it).
    bool HoldsRecord(const std::string& file) const;

    void WriteRecord(const std::string& file, const PanelState& state);
    // False, with `state` as it was, when the file is missing or empty.
    bool ReadRecord(const std::string& file, PanelState& state);
    void WriteVert(int16_t shift_level);
    void ReadVert(int16_t& shift_level);
    // A side that is kGainNotSet is written as that number.
    void WriteGains(const AudioGains& gains);
    // A missing or empty file gives kGainsNotSet; a gain outside 0..254 that is not
    // kGainNotSet makes the record damaged.
    void ReadGains(AudioGains& gains);

private:
    // The layer under the records: numbers in file order. Every failure is a StorageError.
    void WriteNumbers(const std::string& file, const std::vector<int16_t>& numbers);
    // The record's `count` numbers; none for a missing or empty file. A shorter file is
    // damaged.
    std::vector<int16_t> ReadNumbers(const std::string& file, size_t count);
    void WriteNumbersOrThrow(const std::string& file, const std::vector<int16_t>& numbers);
    std::vector<int16_t> ReadNumbersOrThrow(const std::string& file, size_t count);

    std::filesystem::path folder_;
};

// The help text with every line, the last one included, ended by CR LF. A line ends at CR,
// CR LF or a lone LF. A missing file gives an empty text. However large the file, at most
// kHelpLimit bytes of it are read, and a note that the rest was left out ends the text; a line
// longer than kHelpLineLimit characters goes on as the next line, since the box lays out every
// character of a line together. Anything but a regular file (a named pipe, a device) throws
// StorageError, without waiting.
inline constexpr size_t kHelpLimit = 1 << 20;
inline constexpr size_t kHelpLineLimit = 1000;
inline constexpr const char* kHelpCutNote =
    "(The rest of the help file, beyond its first 1 MB, is left out.)";
std::string ReadHelpText(const std::filesystem::path& path);

}  // namespace telvis
