#include "win32/platform.h"

#include <shlobj.h>

#include <cstdio>
#include <cwchar>

#include "files/files.h"
#include "files/win32/windows_reason.h"
#include "link/line_timing.h"
#include "link/serial_devices.h"
#include "remote/channel.h"
#include "win32/look.h"
#include "win32/window_side.h"

namespace telvis::win32 {

namespace fs = std::filesystem;

fs::path DefaultDataFolder() {
    PWSTR base = nullptr;
    fs::path folder;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base) == S_OK) {
        folder = fs::path(base) / L"Telvis";
    }
    CoTaskMemFree(base);
    return folder;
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

void OfferOldRecords(const fs::path& /*data_dir*/) {}

namespace {

// The line to the instrument through Windows' own port: opened for reading and writing (a
// handle opened for writing only may not set the line), 9600 8N1 with DTR on, RTS off and no
// handshaking, set through the device control block; every write bounded in time.
HANDLE OpenLine(const PortMap& map, int port) {
    const std::string& device = map.Device(port);  // throws for a port outside 1..4
    if (!map.Chosen(port)) throw LinkError(NoDeviceYet(port), LinkError::Kind::Unchosen);
    const std::wstring name = L"\\\\.\\" + Wide(device);
    HANDLE line = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (line == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const LinkError::Kind kind =
            error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                ? LinkError::Kind::InUse
                : (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? LinkError::Kind::NoSuchDevice
                       : LinkError::Kind::Other);
        throw LinkError("cannot open " + device + ": " + files::WindowsReason(error), kind,
                        static_cast<int>(error), device);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(line, &dcb);
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    if (!SetCommState(line, &dcb)) {
        const DWORD error = GetLastError();
        CloseHandle(line);
        throw LinkError("cannot set " + device + " to 9600 8N1: " + files::WindowsReason(error),
                        LinkError::Kind::NotSerial, static_cast<int>(error), device);
    }
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = 2000;  // a dead line holds the window 2 s at most
    SetCommTimeouts(line, &timeouts);
    return line;
}

void WriteByte(HANDLE line, uint8_t byte) {
    DWORD written = 0;
    if (!WriteFile(line, &byte, 1, &written, nullptr)) {
        const DWORD error = GetLastError();
        throw LinkError("cannot write: " + files::WindowsReason(error), LinkError::Kind::Gone,
                        static_cast<int>(error));
    }
    if (written != 1) throw LinkError("the line took nothing for 2 s", LinkError::Kind::TimedOut);
}

DeviceRef RefOf(const PortMap& map, int port) {
    try {
        return {map.Device(port), map.Mapping(port)};
    } catch (const LinkError&) {
        return {};
    }
}

class WindowsPortControl : public PortControl {
public:
    explicit WindowsPortControl(PortMap& map) : map_(map) {}
    ~WindowsPortControl() override { SetPortOpen(false); }
    void SetCommPort(int port) override {
        if (line_ != INVALID_HANDLE_VALUE) throw LinkError("the port is open");
        port_ = port;
    }
    void SetSettings(const std::string&) override {}  // 9600 8N1 is set at every opening
    bool PortOpen() const override { return line_ != INVALID_HANDLE_VALUE; }
    void SetPortOpen(bool open) override {
        if (open && line_ == INVALID_HANDLE_VALUE) line_ = OpenLine(map_, port_);
        if (!open && line_ != INVALID_HANDLE_VALUE) {
            CloseHandle(line_);
            line_ = INVALID_HANDLE_VALUE;
        }
    }
    void Output(uint8_t byte) override { WriteByte(line_, byte); }
    int CommPort() const override { return port_; }
    DeviceRef DeviceOf(int port) const override { return RefOf(map_, port); }
    bool Unchosen(int port) const override {
        return port >= kFirstPort && port <= kLastPort && !map_.Chosen(port);
    }

private:
    PortMap& map_;
    int port_ = 1;
    HANDLE line_ = INVALID_HANDLE_VALUE;
};

// The raw path keeps the line's pace itself, by the clock: the port takes a write at once.
class WindowsRawDevice : public RawDevice {
public:
    explicit WindowsRawDevice(PortMap& map) : map_(map) {}
    ~WindowsRawDevice() override { Close(); }
    void Open(int port) override {
        if (line_ != INVALID_HANDLE_VALUE) return;
        line_ = OpenLine(map_, port);
        pacer_.Reset();
    }
    void Write(uint8_t byte) override {
        pacer_.WaitTurn();
        WriteByte(line_, byte);
        pacer_.Sent();
    }
    void WaitTurn() noexcept override {
        if (line_ != INVALID_HANDLE_VALUE) pacer_.WaitTurn();
    }
    void Close() override {
        if (line_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(line_);
        line_ = INVALID_HANDLE_VALUE;
    }
    bool IsOpen() const override { return line_ != INVALID_HANDLE_VALUE; }
    DeviceRef DeviceOf(int port) const override { return RefOf(map_, port); }

private:
    PortMap& map_;
    HANDLE line_ = INVALID_HANDLE_VALUE;
    LinePacer pacer_;
};

// A folder's identity for its panel's window: a hash of its full path, as Windows compares
// paths (without regard to case).
uintptr_t FolderKey(const fs::path& folder) {
    std::error_code error;
    std::wstring path = fs::absolute(folder, error).lexically_normal().wstring();
    CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    uint64_t hash = 1469598103934665603ULL;
    for (wchar_t c : path) hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ULL;
    return static_cast<uintptr_t>(hash | 1);  // never 0, which GetProp gives for none
}

constexpr wchar_t kFolderProperty[] = L"TelvisDataFolder";

std::string Utf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

std::unique_ptr<PortControl> MakePortControl(PortMap& ports) {
    return std::make_unique<WindowsPortControl>(ports);
}

std::unique_ptr<RawDevice> MakeRawDevice(PortMap& ports) {
    return std::make_unique<WindowsRawDevice>(ports);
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
        return true;
    }
}

void FolderLock::Listen(HWND main) {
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
        if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
        SetForegroundWindow(search.found);
        return 0;
    }
    const std::string text = "The data folder " + Utf8(folder_) +
                             " is in use by another panel, whose window could not be found "
                             "(it may be starting, or asking which port to use).";
    std::fprintf(stderr, "telvis: %s\n", text.c_str());
    WindowSide32::ShowCritical(nullptr, "DATA FOLDER IN USE", text);
    return 1;
}

}  // namespace telvis::win32
