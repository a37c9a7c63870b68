#include "storage/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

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

const char* const kNotRegular = "not a regular file";
const char* const kLink = "a symbolic link, which a record may not be";

// Whether a record path is followed if it is a link: never for a record, whose file must be the
// folder's own (a link could make the panel read or replace any file its user may write);
// the help text, which is only read, may be a link.
enum class Links { Follow, Refuse };

// An open descriptor, closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and returns 0, or the error of the close.
    int Close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Opens a file without ever waiting: a named pipe would wait for a writer and a terminal for
// its carrier, and opening a terminal may already move its modem lines. So the type is looked at
// before the file is opened, and only a regular file is opened; the file then opened must be
// the one looked at (nothing put in its place meanwhile). -1 when the file is not there.
int OpenRegular(const fs::path& path, const std::string& file, struct stat& info,
                int access = O_RDONLY, Links links = Links::Refuse) {
    const int looked =
        links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (looked != 0) {
        if (errno == ENOENT) return -1;
        throw StorageError(file, Reason(errno));
    }
    if (S_ISLNK(info.st_mode)) throw StorageError(file, kLink);
    if (!S_ISREG(info.st_mode)) throw StorageError(file, kNotRegular);
    const int no_follow = links == Links::Refuse ? O_NOFOLLOW : 0;
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        if (errno == ELOOP) throw StorageError(file, kLink);  // put in its place meanwhile
        throw StorageError(file, Reason(errno));
    }
    struct stat opened {};
    const bool known = ::fstat(fd, &opened) == 0;
    const int error = errno;
    if (!known || !S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino) {
        ::close(fd);
        throw StorageError(file, known ? kNotRegular : Reason(error));
    }
    info = opened;
    return fd;
}

// Up to `limit` bytes from the start of an open file.
std::vector<uint8_t> ReadUpTo(int fd, size_t limit, const std::string& file) {
    std::vector<uint8_t> bytes(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw StorageError(file, Reason(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// A new file beside `path`, made with the permissions a new file gets here.
int MakeTemporary(const fs::path& path, const std::string& file, fs::path& made) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".";
        name += path.filename().string();
        name += ".new-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(++counter);
        made = path.parent_path() / name;
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) throw StorageError(file, Reason(errno));
    }
    throw StorageError(file, Reason(EEXIST));
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes, const std::string& file) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw StorageError(file, Reason(errno));
        done += static_cast<size_t>(n);
    }
}

// Anything but a StorageError that a file operation meets (no memory for its buffer) fails it
// as a file that cannot be written or read does, with its report.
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

// The most of an old file's bytes beyond the record that a save copies. A longer old file keeps
// its tail where it is, and the record is written over its first bytes instead.
constexpr off_t kTailCopyLimit = 64 * 1024;

// Writes the record over the first bytes of a long old file, which keeps everything else of it
// (its tail, holes and all, its permissions, its owner, its links) without a byte copied. The
// room for the record is taken first: where the file has a hole at its start, a full disk
// fails the save before a byte of the old record changes. A record is a few dozen bytes, well
// inside the first block, so it is never left half written by a failing disk.
void WriteInPlace(const fs::path& path, const std::string& file,
                  const std::vector<uint8_t>& bytes) {
    struct stat info {};
    const int fd = OpenRegular(path, file, info, O_WRONLY);
    if (fd < 0) throw StorageError(file, Reason(ENOENT));  // gone since it was looked at
    Fd out(fd);
    if (::fallocate(out.get(), 0, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        throw StorageError(file, Reason(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(out.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw StorageError(file, Reason(errno));
        done += static_cast<size_t>(n);
    }
    if (::fdatasync(out.get()) != 0) throw StorageError(file, Reason(errno));
    if (const int error = out.Close(); error != 0) throw StorageError(file, Reason(error));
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

    // The new contents go to a file of their own beside the old one, which is replaced only
    // once they are all on the disk: a full disk leaves the old record as it was. The bytes of
    // a longer old file beyond the record are carried over, up to a bound: a longer tail stays
    // where it is, and the record is written over the start of the old file.
    // A link in the record's place, to nothing or to anything, is left as it is.
    const fs::path path = folder_ / file;
    struct stat old_info {};
    Fd old(OpenRegular(path, file, old_info));
    if (old.get() >= 0 && old_info.st_size > static_cast<off_t>(bytes.size()) + kTailCopyLimit) {
        WriteInPlace(path, file, bytes);
        return;
    }
    // A record the user may not write stays as it is, as it would if it were written in place.
    if (old.get() >= 0 && ::access(path.c_str(), W_OK) != 0)
        throw StorageError(file, Reason(errno));

    fs::path temporary;
    Fd out(MakeTemporary(path, file, temporary));
    try {
        if (old.get() >= 0) {
            // The record keeps its permissions, and its owner where that may be given.
            if (::fchmod(out.get(), old_info.st_mode & 07777) != 0)
                throw StorageError(file, Reason(errno));
            if (::fchown(out.get(), old_info.st_uid, old_info.st_gid) != 0) {
                // Only root may give a file away; anyone else keeps it as their own.
            }
        }
        WriteAll(out.get(), bytes, file);
        if (old.get() >= 0 && ::lseek(old.get(), static_cast<off_t>(bytes.size()), SEEK_SET) >= 0) {
            for (;;) {  // the tail, a piece at a time
                std::vector<uint8_t> piece = ReadUpTo(old.get(), 64 * 1024, file);
                if (piece.empty()) break;
                WriteAll(out.get(), piece, file);
            }
        }
        if (::fsync(out.get()) != 0) throw StorageError(file, Reason(errno));
        if (const int error = out.Close(); error != 0) throw StorageError(file, Reason(error));
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw StorageError(file, Reason(errno));
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

bool RecordFiles::Has(const std::string& file) const {
    std::error_code error;
    return fs::symlink_status(folder_ / file, error).type() != fs::file_type::not_found;
}

bool RecordFiles::Empty(const std::string& file) const {
    struct stat info {};
    return ::lstat((folder_ / file).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size == 0;
}

bool RecordFiles::HoldsRecord(const std::string& file) const {
    struct stat info;
    return ::stat((folder_ / file).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size > 0;
}

std::vector<int16_t> RecordFiles::ReadNumbers(const std::string& file, size_t count) {
    return AsStorageFailure(file, [&] { return ReadNumbersOrThrow(file, count); });
}

std::vector<int16_t> RecordFiles::ReadNumbersOrThrow(const std::string& file, size_t count) {
    struct stat info;
    const int fd = OpenRegular(folder_ / file, file, info);
    if (fd < 0) return {};
    Fd in(fd);
    const std::vector<uint8_t> bytes = ReadUpTo(in.get(), 2 * count, file);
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

std::string ForeignFolder(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return {};  // the records' own failures say why
    if (info.st_uid != ::geteuid()) {
        return "the data folder " + folder.string() + " belongs to user " +
               std::to_string(info.st_uid) + ", not to user " + std::to_string(::geteuid()) +
               " who runs the panel";
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return "other users may write in the data folder " + folder.string() + " (mode " + mode +
               ")";
    }
    return {};
}

namespace {

std::string ReadHelpTextOrThrow(const fs::path& path, const std::string& file) {
    struct stat info;
    const int fd = OpenRegular(path, file, info, O_RDONLY, Links::Follow);
    if (fd < 0) return {};
    Fd in(fd);
    // One byte past the bound tells whether anything was left out.
    std::vector<uint8_t> raw = ReadUpTo(in.get(), kHelpLimit + 1, file);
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
    return AsStorageFailure(file, [&] { return ReadHelpTextOrThrow(path, file); });
}

}  // namespace telvis
