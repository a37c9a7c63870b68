#include "storage/record_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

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

std::string Reason(int error) {
    return std::strerror(error);
}

}  // namespace

RecordFiles::RecordFiles(fs::path folder) : folder_(std::move(folder)) {}

void RecordFiles::WriteNumbers(const std::string& file, const std::vector<int16_t>& numbers) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        throw StorageError(file,
                           "cannot create the folder " + folder_.string() + ": " + ec.message());

    const fs::path path = folder_ / file;
    // "r+b" keeps whatever lies beyond the record; "w+b" only for a file that is not there yet.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr && errno == ENOENT) f = std::fopen(path.c_str(), "w+b");
    if (f == nullptr) throw StorageError(file, Reason(errno));

    std::vector<uint8_t> bytes;
    for (int16_t n : numbers) {
        auto value = static_cast<uint16_t>(n);
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    errno = 0;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fflush(f) == 0) && ok;
    int error = errno;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) throw StorageError(file, Reason(error != 0 ? error : errno));
}

std::vector<int16_t> RecordFiles::ReadNumbers(const std::string& file, size_t count) {
    const fs::path path = folder_ / file;
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (errno == ENOENT) return {};
        throw StorageError(file, Reason(errno));
    }
    std::vector<uint8_t> bytes(2 * count);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (error != 0) throw StorageError(file, Reason(error));

    std::vector<int16_t> numbers;
    for (size_t i = 0; i < got / 2; ++i) numbers.push_back(NumberAt(bytes, i));
    return numbers;
}

void RecordFiles::WriteRecord(const std::string& file, const PanelState& state) {
    std::vector<int16_t> numbers;
    for (auto field : kRecordOrder) numbers.push_back(state.*field);
    WriteNumbers(file, numbers);
}

void RecordFiles::ReadRecord(const std::string& file, PanelState& state) {
    auto numbers = ReadNumbers(file, kRecordFields);
    for (size_t i = 0; i < numbers.size(); ++i) state.*kRecordOrder[i] = numbers[i];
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
    if (numbers.size() > 0) gains.LEFT_GAIN = numbers[0];
    if (numbers.size() > 1) gains.RIGHT_GAIN = numbers[1];
}

std::string ReadHelpText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    std::string line;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            text += line + "\r\n";
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) text += line + "\r\n";
    return text;
}

}  // namespace telvis
