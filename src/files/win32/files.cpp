// The files of the data folder on Windows: the same bytes as on any other system, put in place
// with ReplaceFileW (or MoveFileExW for a new file) once they are all on the disk.
#include "files/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <utility>

#include "files/win32/windows_reason.h"

namespace telvis::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(DWORD error) {
    throw FileError(WindowsReason(error));
}

bool Missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// An open handle, closed when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(other.Release()) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Closes now; false, with the error in GetLastError, when the close failed.
    bool Close() { return ::CloseHandle(Release()) != 0; }
    // Hands the handle over to the caller.
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

// Opens a regular file for reading (and for writing with `write`), without waiting: the
// attributes are looked at before the file is opened, and what was opened must be a file on a
// disk (not a device such as COM1, a pipe or a console). Other programs may read, write and
// replace it meanwhile, as they may on any other system. An invalid handle when nothing has
// that name. A symbolic link or junction in the file's place fails unless `links` follows it.
Handle OpenRegular(const fs::path& path, bool write = false, Links links = Links::Refuse) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (Missing(error)) return Handle();
        Fail(error);
    }
    if (links == Links::Refuse && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileError(kLink);
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        throw FileError(kNotRegular);
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (Missing(error)) return Handle();
        Fail(error);
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw FileError(kNotRegular);
    return file;
}

// Up to `limit` bytes from where the open file stands.
std::vector<uint8_t> ReadUpTo(HANDLE file, size_t limit) {
    std::vector<uint8_t> bytes(limit);
    size_t got = 0;
    while (got < limit) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(limit - got, 1u << 20));
        DWORD n = 0;
        if (!::ReadFile(file, bytes.data() + got, want, &n, nullptr)) Fail(::GetLastError());
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

void WriteAll(HANDLE file, const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
        DWORD n = 0;
        if (!::WriteFile(file, bytes + done, want, &n, nullptr)) Fail(::GetLastError());
        if (n == 0) Fail(ERROR_WRITE_FAULT);
        done += n;
    }
}

// A new file beside `path`, for the contents that replace it.
Handle MakeTemporary(const fs::path& path, fs::path& made) {
    static std::atomic<unsigned> counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = L".";
        name += path.filename().wstring();
        name +=
            L".new-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        made = path.parent_path() / name;
        Handle file(::CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) return file;
        if (::GetLastError() != ERROR_FILE_EXISTS) Fail(::GetLastError());
    }
    Fail(ERROR_FILE_EXISTS);
}

// Puts the finished file `made` in the place of `path`. ReplaceFileW keeps what Windows keeps
// of the old file (its security, its attributes); a file that is not there yet is moved into
// place instead, as is any old one that ReplaceFileW cannot take (a file system without it).
void PutInPlace(const fs::path& made, const fs::path& path, bool existed) {
    if (existed && ::ReplaceFileW(path.c_str(), made.c_str(), nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return;
    const DWORD replace_error = existed ? ::GetLastError() : ERROR_SUCCESS;
    // ReplaceFileW fails without having touched either file when the old one is in use or may
    // not be written; those are said as they are.
    if (replace_error == ERROR_ACCESS_DENIED || replace_error == ERROR_SHARING_VIOLATION)
        Fail(replace_error);
    if (!::MoveFileExW(made.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail(::GetLastError());
}

// New contents for `path` (`write` puts them in a file of their own beside it), which take its
// place only once they are all on the disk: a full disk leaves the old file as it was.
void WriteBeside(const fs::path& path, bool existed, const std::function<void(HANDLE)>& write) {
    fs::path temporary;
    Handle out = MakeTemporary(path, temporary);
    try {
        write(out.get());
        if (!::FlushFileBuffers(out.get())) Fail(::GetLastError());
        if (!out.Close()) Fail(::GetLastError());
        PutInPlace(temporary, path, existed);
    } catch (...) {
        if (out.valid()) out.Close();
        ::DeleteFileW(temporary.c_str());
        throw;
    }
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadStart(const fs::path& path, size_t limit, Links links) {
    Handle file = OpenRegular(path, false, links);
    if (!file.valid()) return std::nullopt;
    return ReadUpTo(file.get(), limit);
}

void WriteStart(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> tail;
    bool existed = false;
    {
        Handle old = OpenRegular(path);
        if (old.valid()) {
            existed = true;
            LARGE_INTEGER size{};
            if (!::GetFileSizeEx(old.get(), &size)) Fail(::GetLastError());
            if (static_cast<uint64_t>(size.QuadPart) > bytes.size() + kTailCopyLimit) {
                // A long old file: the record goes over its first bytes, the rest stays.
                old.Close();
                Handle out = OpenRegular(path, true);
                if (!out.valid()) Fail(ERROR_FILE_NOT_FOUND);  // gone since it was looked at
                WriteAll(out.get(), bytes.data(), bytes.size());
                if (!::FlushFileBuffers(out.get())) Fail(::GetLastError());
                if (!out.Close()) Fail(::GetLastError());
                return;
            }
            // A record the user may not write stays as it is.
            if (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY)
                Fail(ERROR_ACCESS_DENIED);
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(bytes.size());
            if (::SetFilePointerEx(old.get(), at, nullptr, FILE_BEGIN))
                tail = ReadUpTo(old.get(), kTailCopyLimit);
        }
    }
    WriteBeside(path, existed, [&](HANDLE out) {
        WriteAll(out, bytes.data(), bytes.size());
        WriteAll(out, tail.data(), tail.size());
    });
}

// The data folder is the user's own under %LOCALAPPDATA% unless --data-dir names another, and
// Windows gives a folder's rights by its access list, not by an owner and a mode: nothing is
// refused here.
std::string ForeignFolder(const fs::path&) {
    return {};
}

void Replace(const fs::path& path, std::string_view text) {
    bool existed = false;
    {
        Handle old = OpenRegular(path);
        existed = old.valid();
    }
    WriteBeside(path, existed, [&](HANDLE out) {
        WriteAll(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    });
}

namespace {

// A lock on one byte far beyond the lock file's contents, so that the file itself can still be
// read by a second start (Windows' locks bar reading the range they hold). Windows lets it go
// when the process ends, however it ends; a clean close also removes the file, as a panel on
// any other system does.
constexpr DWORD kLockOffsetHigh = 1;  // 4 GiB

constexpr const char* kLockLink = "a symbolic link or junction, which the lock file may not be";

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION one{}, other{};
    return ::GetFileInformationByHandle(a, &one) && ::GetFileInformationByHandle(b, &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

class WindowsFolderLock : public FolderLock {
public:
    WindowsFolderLock(HANDLE file, fs::path path) : file_(file), path_(std::move(path)) {}
    ~WindowsFolderLock() override {
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        ::UnlockFileEx(file_, 0, 1, 0, &at);
        // The file goes when it is still the one in its place (not one that took its name
        // meanwhile), and when no other program holds it open without letting it go.
        const HANDLE again = ::CreateFileW(
            path_.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (again != INVALID_HANDLE_VALUE) {
            if (SameFile(file_, again)) {
                FILE_DISPOSITION_INFO gone{};
                gone.DeleteFile = TRUE;
                ::SetFileInformationByHandle(again, FileDispositionInfo, &gone, sizeof gone);
            }
            ::CloseHandle(again);
        }
        ::CloseHandle(file_);
    }

private:
    HANDLE file_;
    fs::path path_;
};

// The lock file of a panel that is closing has been marked to go: its name may still be there
// for a moment, and it is no claim.
bool Going(HANDLE file) {
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) &&
           info.DeletePending;
}

}  // namespace

std::unique_ptr<FolderLock> LockFolder(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FileError(ec.message());
    const fs::path path = folder / name;
    for (int tries = 0;; ++tries) {
        // A link or junction in the lock file's place is never followed: it would lock, and
        // remove at the end, whatever it points at.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            throw FileError(kLockLink);
        Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
        if (!file.valid()) {
            const DWORD error = ::GetLastError();
            // The name of a file that is going refuses to be opened until it has gone.
            if (error == ERROR_ACCESS_DENIED && tries < 8) {
                ::Sleep(5);
                continue;
            }
            Fail(error);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(file.get(), &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            throw FileError(kLockLink);  // put in its place meanwhile
        if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw FileError(kNotRegular);
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return nullptr;
            Fail(error);
        }
        if (Going(file.get()) && tries < 8) continue;  // the closing panel's: the next is ours
        return std::make_unique<WindowsFolderLock>(file.Release(), path);
    }
}

}  // namespace telvis::files
