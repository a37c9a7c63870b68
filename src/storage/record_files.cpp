#include "storage/record_files.h"

#include <utility>

#include "files/files.h"

namespace telvis {

namespace fs = std::filesystem;

std::string MemoryFile(int n) {
    return "TELVIS.ME" + std::to_string(n);
}

StorageError::StorageError(std::string file, std::string reason)
    : std::runtime_error(file + ": " + reason),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

namespace {

int16_t NumberAt(const std::vector<uint8_t>& bytes, size_t index) {
    return static_cast<int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

// Anything but a StorageError that a file operation meets (the system's refusal, no memory for
// its buffer) fails it as a file that cannot be written or read does, with its report.
template <typename Step>
auto AsStorageFailure(const std::string& file, Step step) {
    try {
        return step();
    } catch (const StorageError&) {
        throw;
    } catch (const std::exception& e) {
        throw StorageError(file, e.what());
    }
}

}  // namespace

RecordFiles::RecordFiles(fs::path folder) : folder_(std::move(folder)) {}

void RecordFiles::WriteNumbers(const std::string& file, const std::vector<int16_t>& numbers) {
    AsStorageFailure(file, [&] { WriteNumbersOrThrow(file, numbers); });
}

void RecordFiles::WriteNumbersOrThrow(const std::string& file,
                                      const std::vector<int16_t>& numbers) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        throw StorageError(file,
                           "cannot create the folder " + folder_.string() + ": " + ec.message());

    std::vector<uint8_t> bytes;
    for (int16_t n : numbers) {
        auto value = static_cast<uint16_t>(n);
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    // Beside the old record and then in its place: a full disk leaves the old record as it was.
    files::WriteStart(folder_ / file, bytes);
}

bool RecordFiles::Has(const std::string& file) const {
    std::error_code error;
    return fs::symlink_status(folder_ / file, error).type() != fs::file_type::not_found;
}

bool RecordFiles::Empty(const std::string& file) const {
    const fs::path path = folder_ / file;
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular &&
           fs::file_size(path, error) == 0 && !error;
}

bool RecordFiles::HoldsRecord(const std::string& file) const {
    const fs::path path = folder_ / file;
    std::error_code error;
    return fs::status(path, error).type() == fs::file_type::regular &&
           fs::file_size(path, error) > 0 && !error;
}

std::vector<int16_t> RecordFiles::ReadNumbers(const std::string& file, size_t count) {
    return AsStorageFailure(file, [&] { return ReadNumbersOrThrow(file, count); });
}

std::vector<int16_t> RecordFiles::ReadNumbersOrThrow(const std::string& file, size_t count) {
    const auto read = files::ReadStart(folder_ / file, 2 * count);
    if (!read) return {};
    const std::vector<uint8_t>& bytes = *read;
    if (!bytes.empty() && bytes.size() < 2 * count) {
        // Cut short (a write that never ended, a copy that stopped): what is missing cannot be
        // made up, and what is there may be torn.
        throw StorageError(file, "a short file: " + std::to_string(bytes.size()) + " of " +
                                     std::to_string(2 * count) + " bytes");
    }
    std::vector<int16_t> numbers;
    for (size_t i = 0; i < bytes.size() / 2; ++i) numbers.push_back(NumberAt(bytes, i));
    return numbers;
}

void RecordFiles::WriteRecord(const std::string& file, const PanelState& state) {
    std::vector<int16_t> numbers;
    for (auto field : kRecordOrder) numbers.push_back(state.*field);
    WriteNumbers(file, numbers);
}

bool RecordFiles::ReadRecord(const std::string& file, PanelState& state) {
    auto numbers = ReadNumbers(file, kRecordFields);
    for (size_t i = 0; i < numbers.size(); ++i) state.*kRecordOrder[i] = numbers[i];
    return !numbers.empty();
}

void RecordFiles::WriteVert(int16_t shift_level) {
    WriteNumbers(kVertFile, {shift_level});
}

void RecordFiles::ReadVert(int16_t& shift_level) {
    auto numbers = ReadNumbers(kVertFile, 1);
    if (!numbers.empty()) shift_level = numbers[0];
}

void RecordFiles::WriteGains(const AudioGains& gains) {
    WriteNumbers(kGainsFile, {gains.LEFT_GAIN, gains.RIGHT_GAIN});
}

void RecordFiles::ReadGains(AudioGains& gains) {
    auto numbers = ReadNumbers(kGainsFile, 2);
    if (numbers.empty()) {
        gains = kGainsNotSet;
        return;
    }
    // A gain outside 0..254 has no byte the instrument could take (or one it was never given):
    // the whole record is damaged, its other side included.
    std::string out_of_range;
    const char* const sides[] = {"left ", "right "};
    for (size_t i = 0; i < 2; ++i) {
        if (!GainSet(numbers[i]) || (numbers[i] >= 0 && numbers[i] <= kGainTop)) continue;
        out_of_range +=
            (out_of_range.empty() ? "" : ", ") + (sides[i] + std::to_string(numbers[i]));
    }
    if (!out_of_range.empty()) {
        throw StorageError(kGainsFile,
                           "gains out of 0.." + std::to_string(kGainTop) + ": " + out_of_range);
    }
    gains = {numbers[0], numbers[1]};
}

namespace {

std::string ReadHelpTextOrThrow(const fs::path& path) {
    // One byte past the bound tells whether anything was left out.
    std::optional<std::vector<uint8_t>> read =
        files::ReadStart(path, kHelpLimit + 1, files::Links::Follow);
    if (!read) return {};
    std::vector<uint8_t>& raw = *read;
    const bool cut = raw.size() > kHelpLimit;
    if (cut) raw.resize(kHelpLimit);

    std::string text;
    text.reserve(raw.size() + raw.size() / 16 + 128);
    size_t line = 0;  // characters on the line so far
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = static_cast<char>(raw[i]);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            text += "\r\n";
            line = 0;
            continue;
        }
        if (line == kHelpLineLimit) {  // an overlong line goes on as the next one
            text += "\r\n";
            line = 0;
        }
        text += c;
        ++line;
    }
    if (line > 0) text += "\r\n";
    if (cut) text += kHelpCutNote + std::string("\r\n");
    return text;
}

}  // namespace

std::string ReadHelpText(const fs::path& path) {
    const std::string file = path.filename().string();
    return AsStorageFailure(file, [&] { return ReadHelpTextOrThrow(path); });
}

}  // namespace telvis
