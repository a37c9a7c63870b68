// The serial ports Windows has, and the operator's explanation of a link failure, on Windows.
#include "link/serial_devices.h"

#include <windows.h>
// After windows.h.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "files/win32/windows_reason.h"
#include "link/port_map.h"

namespace telvis {

namespace fs = std::filesystem;

namespace {

using files::Utf8;
using files::WindowsReason;

// "COM12" -> 12, for ordering; 0 for a name of another form.
int ComNumber(const std::string& name) {
    // At least one character must follow "COM", and the match ignores case: "com12" gives 1, then
    // 12; "COM" alone or "COM1x" gives 0.
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) return 0;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The friendly names Windows gives the ports' devices ("USB Serial Port (COM5)"), by port name.
std::map<std::string, std::string> FriendlyNames() {
    std::map<std::string, std::string> names;
    const HDEVINFO set =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Enumeration ends at the first index SetupDiEnumDeviceInfo rejects.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key =
            ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t port[64] = {};
        // One wchar_t is held back from the size, so the zero-filled buffer stays terminated even
        // when the registry value has no terminator of its own.
        DWORD size = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        // Only a string value counts; a device without a PortName string is skipped.
        const bool named =
            ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                               &size) == ERROR_SUCCESS &&
            type == REG_SZ;
        ::RegCloseKey(key);
        if (!named) continue;
        wchar_t friendly[256] = {};
        // The same reserve applies here; a device whose friendly name cannot be read leaves its
        // port out of the map.
        if (::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(friendly),
                                                sizeof friendly - sizeof(wchar_t), nullptr))
            names[Utf8(port)] = Utf8(friendly);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return names;
}

}  // namespace

// Joins the non-empty parts with ", ", starting from product: an empty product, manufacturer "A"
// and driver "B" give "A, B".
std::string SerialDeviceInfo::Description() const {
    std::string text = product;
    for (const std::string* part : {&manufacturer, &driver}) {
        if (part->empty()) continue;
        if (!text.empty()) text += ", ";
        text += *part;
    }
    return text;
}

// The ports are the values of HARDWARE\DEVICEMAP\SERIALCOMM: "\Device\Serial0" = "COM1", one per
// port whose driver is there (a USB adapter's while it is plugged in). The roots are a POSIX
// system's and mean nothing here.
std::vector<SerialDeviceInfo> ListSerialDevices(const SystemRoots& /*roots*/) {
    std::vector<SerialDeviceInfo> found;
    HKEY key = nullptr;
    // Without the SERIALCOMM key the list is empty, which the remedy reads as no port at all.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return found;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[256];
        // The name size counts characters and the data size counts bytes; each leaves room for a
        // terminator.
        DWORD name_size = 255;
        DWORD data_size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, i, name, &name_size, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &data_size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        // A value that fails to read (a name too long for the buffer, say) or is not a string is
        // skipped, and enumeration goes on with the next index.
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        // The data is terminated at its returned length, since a registry string need not carry
        // its own terminator.
        data[data_size / sizeof(wchar_t)] = L'\0';
        SerialDeviceInfo info;
        info.name = Utf8(data);
        info.path = info.name;
        info.driver = Utf8(name);  // the kernel's device, "\Device\Serial0"
        found.push_back(std::move(info));
    }
    ::RegCloseKey(key);
    // The device classes are only walked when there is some port to name.
    if (!found.empty()) {
        const auto friendly = FriendlyNames();
        for (SerialDeviceInfo& info : found) {
            if (const auto it = friendly.find(info.name); it != friendly.end())
                info.product = it->second;
        }
    }
    // Ports are sorted by number, then by name, so COM2 comes before COM10; names not of the COMn
    // form get 0 and come first, by name.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::make_pair(ComNumber(a.name), a.name) <
               std::make_pair(ComNumber(b.name), b.name);
    });
    return found;
}

std::string StablePathOf(const std::string& device, const std::vector<SerialDeviceInfo>&) {
    // Windows' port names already stay the same across plugging, so the device is returned
    // unchanged.
    return device;
}

std::vector<std::string> ProcessesHolding(const fs::path&, const SystemRoots&) {
    return {};  // Windows does not say who holds a port
}

std::string SystemReason(const LinkError& error) {
    // A code of 0 carries no Windows reason, so the error's own message is used.
    return error.error() != 0 ? WindowsReason(static_cast<DWORD>(error.error())) : error.what();
}

std::string LinkRemedy(const LinkError& error, const SystemRoots& roots) {
    const std::string& device = error.device();
    switch (error.kind()) {
        // Both kinds get the same advice, since KindOf reads a denied open as the port being held
        // by another program.
        case LinkError::Kind::Permission:
        case LinkError::Kind::InUse:
            return "Another program holds " + device +
                   ". Close it (a terminal program, another panel) and try again.";
        case LinkError::Kind::NoSuchDevice: {
            // The ports are listed afresh when the failure is explained, so the list shows what is
            // present now.
            const std::vector<SerialDeviceInfo> present = ListSerialDevices(roots);
            std::string text = "Windows has no port " + device + ".";
            if (present.empty()) {
                text += " It has no serial port at all: is the adapter plugged in?";
            } else {
                text += " The ports it has are:";
                for (const SerialDeviceInfo& info : present) {
                    text += "\n    " + info.name;
                    if (!info.product.empty()) text += " (" + info.product + ")";
                }
            }
            return text + "\nChoose one in OPTIONS > SERIAL DEVICES...";
        }
        case LinkError::Kind::NotSerial:
            return device + " is not a serial port. Choose one in OPTIONS > SERIAL DEVICES...";
        case LinkError::Kind::Gone:
            return "The port went away while in use: the adapter was unplugged. Plug it in "
                   "again and repeat the command.";
        case LinkError::Kind::TimedOut:
            return "The line took no bytes: check the cable and that the instrument is on.";
        case LinkError::Kind::BadPort:
            return "Choose one of COM1 to COM4 in OPTIONS > PORT.";
        case LinkError::Kind::Unchosen:
            return "Nothing is sent to a device nobody chose. Choose the instrument's port in "
                   "OPTIONS > SERIAL DEVICES...";
        case LinkError::Kind::Other:
            // Other gets no remedy: the empty string returned below.
            break;
    }
    return {};
}

}  // namespace telvis
