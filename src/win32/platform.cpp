/*
 * Supplies what the Windows program needs from the system: the default data and ports-file
 * locations, the list of serial ports, the port objects, the offer to copy an earlier
 * installation's records, and the one-panel-per-folder claim. FolderLock works in steps. Take
 * claims the folder through a lock file, and Listen tags the main window with a hash of the
 * folder. A run that could not take the claim calls SecondStart, which searches the top-level
 * windows for that tag and brings the match forward.
 */
#include "win32/platform.h"

#include <cstdio>
#include <cwchar>

#include "files/files.h"
#include "files/win32/places.h"
#include "link/serial_devices.h"
#include "link/win32/serial_port.h"
#include "remote/channel.h"
#include "storage/earlier_records.h"
#include "win32/look.h"
#include "win32/window_side.h"

namespace telvis::win32 {

namespace fs = std::filesystem;

namespace {

std::string Utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

fs::path DefaultDataFolder() {
    return files::UserDataFolder();
}

fs::path PortsFile() {
    return DefaultDataFolder() / L"ports.conf";
}

std::vector<WindowsPort> ListPorts() {
    std::vector<WindowsPort> ports;
    for (const SerialDeviceInfo& info : ListSerialDevices()) {
        ports.push_back({info.name, info.product});
    }
    return ports;
}

void OfferOldRecords(const fs::path& data_dir) {
    // Nothing is asked when HoldsRecords finds records in the data folder, so the offer is not
    // repeated once records are there.
    if (HoldsRecords(data_dir)) return;
    const std::vector<EarlierRecord> found = FindEarlierRecords(files::EarlierRecordFolders());
    if (found.empty()) return;
    std::string names;
    for (const EarlierRecord& record : found) {
        names += '\n';
        names += Utf8(record.from);
    }
    const std::string question =
        "An earlier panel on this computer kept these records:" + names +
        "\n\nCopy them into the data folder " + Utf8(data_dir) +
        "? The panel then starts from them. They are only read where they are.";
    // With no owner, MB_TASKMODAL disables the thread's top-level windows while the question is
    // open; any answer but Yes leaves both folders as they are.
    if (MessageBoxW(nullptr, Wide(question).c_str(), L"RECORDS OF AN EARLIER PANEL",
                    MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) != IDYES) {
        return;
    }
    const RecordsCopy copy = CopyEarlierRecords(found, data_dir);
    // The icon turns to a warning when any record failed to copy.
    MessageBoxW(nullptr, Wide(copy.Text()).c_str(), L"RECORDS COPIED",
                MB_OK | (copy.failed.empty() ? MB_ICONINFORMATION : MB_ICONWARNING) | MB_TASKMODAL);
}

namespace {

// A folder's identity for its panel's window: a hash of its full path, as Windows compares
// paths (without regard to case).
uintptr_t FolderKey(const fs::path& folder) {
    std::error_code error;
    // Making the path absolute and normal and then lowering its case gives one key for differently
    // written paths to the same folder.
    std::wstring path = fs::absolute(folder, error).lexically_normal().wstring();
    CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    uint64_t hash = 1469598103934665603ULL;
    // Each UTF-16 unit is mixed in with an xor and a multiply over 64 bits; on a 32-bit build the
    // cast keeps only the low bits.
    for (wchar_t c : path) hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ULL;
    return static_cast<uintptr_t>(hash | 1);  // never 0, which GetProp gives for none
}

constexpr wchar_t kFolderProperty[] = L"TelvisDataFolder";

}  // namespace

std::unique_ptr<PortControl> MakePortControl(PortMap& ports, std::shared_ptr<NetSession> session) {
    return std::make_unique<Win32PortControl>(ports, std::move(session));
}

std::unique_ptr<RawDevice> MakeRawDevice(PortMap& ports, std::shared_ptr<NetSession> session) {
    return std::make_unique<Win32RawDevice>(ports, std::move(session));
}

FolderLock::FolderLock(fs::path folder) : folder_(std::move(folder)) {}

FolderLock::~FolderLock() = default;

bool FolderLock::Take() {
    try {
        lock_ = files::LockFolder(folder_, kLockFile);
        return lock_ != nullptr;
    } catch (const files::FileError& e) {
        // A folder that cannot hold a lock file (read-only) still runs one panel.
        std::fprintf(stderr, "telvis: %s: a second panel on this folder would not be stopped\n",
                     e.what());
        // Returning true lets the run go on with no lock_ held, so Release then has nothing to
        // drop.
        return true;
    }
}

void FolderLock::Listen(HWND main) {
    // The key is stored as the property's handle value. A null main window stores nothing, so a
    // second start then finds no window.
    if (main) SetPropW(main, kFolderProperty, reinterpret_cast<HANDLE>(FolderKey(folder_)));
}

namespace {

struct Search {
    uintptr_t key;
    HWND found = nullptr;
};

BOOL CALLBACK Look(HWND hwnd, LPARAM lp) {
    auto* search = reinterpret_cast<Search*>(lp);
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    // A window matches only when it has the main window class and an equal key, so a panel on
    // another folder is left alone; FALSE stops the enumeration at the first match.
    if (std::wcscmp(cls, L"TelvisForm1") == 0 &&
        reinterpret_cast<uintptr_t>(GetPropW(hwnd, kFolderProperty)) == search->key) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int FolderLock::SecondStart() {
    Search search{FolderKey(folder_)};
    EnumWindows(Look, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
        // A minimised holder is restored first, because SetForegroundWindow alone would leave it
        // in the task bar.
        if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
        SetForegroundWindow(search.found);
        // Returning 0 makes raising the other panel a normal end of this run.
        return 0;
    }
    const std::string text = "The data folder " + Utf8(folder_) +
                             " is in use by another panel, whose window could not be found "
                             "(it may be starting, or asking which port to use).";
    std::fprintf(stderr, "telvis: %s\n", text.c_str());
    // The reason goes both to stderr and to a box, and with no owner the box stands on its own.
    WindowSide32::ShowCritical(nullptr, face::kFolderInUseTitle, text);
    return 1;
}

}  // namespace telvis::win32
