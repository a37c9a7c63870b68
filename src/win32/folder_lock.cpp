/*
 * Keeps one panel per data folder through a lock file inside it. Take opens the file for writing
 * and lets others only read it, so a second panel's Take fails while the first keeps its handle.
 * Listen then writes the first panel's main window handle and process id into the file. A second
 * start calls SecondStart, which reads that record and brings the window forward, or reports the
 * error Take stored. Take must therefore run before Listen and SecondStart.
 */
#include <cstdio>
#include <string>

#include "remote/channel.h"
#include "win32/look.h"
#include "win32/platform.h"
#include "win32/window_side.h"

namespace telvis::win32 {

namespace {

// Returns the system's text for `error`, or "error N" when there is none, with trailing line
// breaks removed so it can end a sentence.
std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message = text ? Narrow(text) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

FolderLock::FolderLock(std::filesystem::path folder) : path_(folder / kLockFile) {}

FolderLock::~FolderLock() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

// Only write access with read sharing lets another panel's write open fail while this handle is
// open; OPEN_ALWAYS creates the file on the first run.
bool FolderLock::Take() {
    file_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ != INVALID_HANDLE_VALUE) return true;
    // The error is kept for the message SecondStart shows.
    error_ = GetLastError();
    // A folder that cannot hold a lock file at all (read-only) still runs one panel.
    return error_ != ERROR_SHARING_VIOLATION && error_ != ERROR_LOCK_VIOLATION;
}

void FolderLock::Listen(HWND main) {
    if (file_ == INVALID_HANDLE_VALUE || main == nullptr) return;
    // The record is "handle pid\n", written from the start of the file. SetEndOfFile drops any
    // longer record left from an earlier run, and the flush makes it readable to a second start at
    // once.
    const std::string record = std::to_string(reinterpret_cast<uintptr_t>(main)) + " " +
                               std::to_string(GetCurrentProcessId()) + "\n";
    SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(file_, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    SetEndOfFile(file_);
    FlushFileBuffers(file_);
}

int FolderLock::SecondStart() {
    // The holder has the file open for writing, so this read must allow write sharing or it would
    // fail too.
    HANDLE held = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string record;
    if (held != INVALID_HANDLE_VALUE) {
        // One byte stays zero, so sscanf below always finds the text ended.
        char buffer[64] = {};
        DWORD read = 0;
        if (ReadFile(held, buffer, sizeof buffer - 1, &read, nullptr)) record.assign(buffer, read);
        CloseHandle(held);
    }
    unsigned long long handle = 0;
    unsigned long pid = 0;
    HWND main = nullptr;
    // A missing, empty or partial record leaves `main` null, and `pid` may still be 0.
    if (std::sscanf(record.c_str(), "%llu %lu", &handle, &pid) == 2) {
        main = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
        DWORD owner = 0;
        // The handle must still name a window, and that window must belong to the recorded
        // process; otherwise nothing is raised.
        if (!IsWindow(main) || (GetWindowThreadProcessId(main, &owner), owner != pid)) {
            main = nullptr;
        }
    }
    if (main != nullptr) {
        AllowSetForegroundWindow(static_cast<DWORD>(pid));
        if (IsIconic(main)) ShowWindow(main, SW_RESTORE);
        SetForegroundWindow(main);
        return 0;
    }
    // The process id appears only when the record could be read.
    const std::string text =
        "The data folder " + Utf8(path_.parent_path()) + " is in use by another panel" +
        (pid != 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
        ", which could not be brought to the front: " + SystemMessage(error_) + ".";
    std::fprintf(stderr, "telvis: %s\n", text.c_str());
    WindowSide32::ShowCritical(nullptr, "DATA FOLDER IN USE", text);
    return 1;
}

}  // namespace telvis::win32
