// The files of the data folder on a POSIX system.
#include "files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

namespace telvis::files {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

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
int OpenRegular(const fs::path& path, struct stat& info, int access = O_RDONLY,
                Links links = Links::Refuse) {
    const int looked =
        links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (looked != 0) {
        if (errno == ENOENT) return -1;
        throw FileError(Reason(errno));
    }
    if (S_ISLNK(info.st_mode)) throw FileError(kLink);
    if (!S_ISREG(info.st_mode)) throw FileError(kNotRegular);
    const int no_follow = links == Links::Refuse ? O_NOFOLLOW : 0;
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        if (errno == ELOOP) throw FileError(kLink);  // put in its place meanwhile
        throw FileError(Reason(errno));
    }
    struct stat opened {};
    const bool known = ::fstat(fd, &opened) == 0;
    const int error = errno;
    if (!known || !S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino) {
        ::close(fd);
        throw FileError(known ? kNotRegular : Reason(error));
    }
    info = opened;
    return fd;
}

// Up to `limit` bytes from the start of an open file.
std::vector<uint8_t> ReadUpTo(int fd, size_t limit) {
    std::vector<uint8_t> bytes(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(Reason(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// A new file beside `path`, made with the permissions a new file gets here.
int MakeTemporary(const fs::path& path, fs::path& made) {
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
        if (errno != EEXIST) throw FileError(Reason(errno));
    }
    throw FileError(Reason(EEXIST));
}

void WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(Reason(errno));
        done += static_cast<size_t>(n);
    }
}

// New contents for `path` (`write` puts them in a file of their own beside it), which take its
// place only once they are all on the disk: a full disk leaves the old file as it was. They
// keep an old file's permissions, and its owner where that may be given; a new file gets
// `new_mode`, else the permissions a new file gets here.
void WriteBeside(const fs::path& path, const struct stat* old, std::optional<mode_t> new_mode,
                 const std::function<void(int fd)>& write) {
    fs::path temporary;
    Fd out(MakeTemporary(path, temporary));
    try {
        const std::optional<mode_t> mode = old ? old->st_mode & 07777 : new_mode;
        if (mode && ::fchmod(out.get(), *mode) != 0) throw FileError(Reason(errno));
        if (old && ::fchown(out.get(), old->st_uid, old->st_gid) != 0) {
            // Only root may give a file away; anyone else keeps it as their own.
        }
        write(out.get());
        if (::fsync(out.get()) != 0) throw FileError(Reason(errno));
        if (const int error = out.Close(); error != 0) throw FileError(Reason(error));
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw FileError(Reason(errno));
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// The most of an old file's bytes beyond the record that a save copies. A longer old file keeps
// its tail where it is, and the record is written over its first bytes instead.
constexpr off_t kTailCopyBound = static_cast<off_t>(kTailCopyLimit);

// Writes the record over the first bytes of a long old file, which keeps everything else of it
// (its tail, holes and all, its permissions, its owner, its links) without a byte copied. The
// room for the record is taken first: where the file has a hole at its start, a full disk
// fails the save before a byte of the old record changes. A record is a few dozen bytes, well
// inside the first block, so it is never left half written by a failing disk.
void WriteInPlace(const fs::path& path, const std::vector<uint8_t>& bytes) {
    struct stat info {};
    const int fd = OpenRegular(path, info, O_WRONLY);
    if (fd < 0) throw FileError(Reason(ENOENT));  // gone since it was looked at
    Fd out(fd);
    if (::fallocate(out.get(), 0, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        throw FileError(Reason(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(out.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(Reason(errno));
        done += static_cast<size_t>(n);
    }
    if (::fdatasync(out.get()) != 0) throw FileError(Reason(errno));
    if (const int error = out.Close(); error != 0) throw FileError(Reason(error));
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadStart(const fs::path& path, size_t limit, Links links) {
    struct stat info;
    const int fd = OpenRegular(path, info, O_RDONLY, links);
    if (fd < 0) return std::nullopt;
    Fd in(fd);
    return ReadUpTo(in.get(), limit);
}

void WriteStart(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // The bytes of a longer old file beyond the record are carried over, up to a bound: a
    // longer tail stays where it is, and the record is written over the start of the old file.
    struct stat old_info {};
    Fd old(OpenRegular(path, old_info));
    if (old.get() >= 0 && old_info.st_size > static_cast<off_t>(bytes.size()) + kTailCopyBound) {
        WriteInPlace(path, bytes);
        return;
    }
    // A record the user may not write stays as it is, as it would if it were written in place.
    if (old.get() >= 0 && ::access(path.c_str(), W_OK) != 0) throw FileError(Reason(errno));

    WriteBeside(path, old.get() >= 0 ? &old_info : nullptr, std::nullopt, [&](int out) {
        WriteAll(out, bytes.data(), bytes.size());
        if (old.get() >= 0 && ::lseek(old.get(), static_cast<off_t>(bytes.size()), SEEK_SET) >= 0) {
            for (;;) {  // the tail, a piece at a time
                const std::vector<uint8_t> piece = ReadUpTo(old.get(), 64 * 1024);
                if (piece.empty()) break;
                WriteAll(out, piece.data(), piece.size());
            }
        }
    });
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

void Replace(const fs::path& file, std::string_view text) {
    struct stat info {};
    const bool existed = ::stat(file.c_str(), &info) == 0;
    WriteBeside(file, existed ? &info : nullptr, 0644,
                [&](int out) { WriteAll(out, text.data(), text.size()); });
}

namespace {

// An flock on the lock file: the kernel lets it go when the process ends, however it ends.
class PosixFolderLock : public FolderLock {
public:
    explicit PosixFolderLock(int fd) : fd_(fd) {}
    ~PosixFolderLock() override { ::close(fd_); }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<FolderLock> LockFolder(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FileError(ec.message());
    const fs::path path = folder / name;
    const int fd = ::open(path.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) throw FileError(Reason(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        throw FileError(Reason(error));
    }
    return std::make_unique<PosixFolderLock>(fd);
}

}  // namespace telvis::files
