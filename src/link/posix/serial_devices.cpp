#include "link/serial_devices.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "link/port_map.h"

namespace telvis {

namespace fs = std::filesystem;

namespace {

// The first line of a small attribute file, "" when it cannot be read.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

// Calls `each` with every entry of a folder. Never throws for the folder itself: one that goes
// or changes while it is read (a process ending in the middle of a walk of /proc) ends the walk
// there, with what was found so far.
template <typename Each>
void ForEachEntry(const fs::path& folder, Each each) {
    std::error_code error;
    const fs::directory_iterator end;
    for (fs::directory_iterator it(folder, error); !error && it != end; it.increment(error)) {
        each(*it);
    }
}

// A port of the kernel's serial core whose UART type is 0 (unknown) has no UART behind it: the
// 8250 driver reserves ttyS0..ttyS31 whether or not the ports exist. Other ttys (USB adapters)
// have no type at all.
bool HasNoUart(const fs::path& tty_dir) {
    std::error_code error;
    if (!fs::exists(tty_dir / "type", error)) return false;
    const std::string type = Attribute(tty_dir / "type");
    return type.empty() || type == "0";
}

// The driver of the hardware behind a tty. Newer kernels put the serial core's own port and
// controller devices (bus serial-base, drivers "port" and "ctrl") between the tty and the
// device of the UART's driver; those are stepped over.
std::string DriverOf(const fs::path& device) {
    std::error_code error;
    fs::path dir = fs::canonical(device, error);
    if (error) return {};
    for (int up = 0; up < 4 && !dir.empty() && dir != dir.root_path(); ++up) {
        const fs::path driver = fs::read_symlink(dir / "driver", error);
        if (error) return {};
        if (driver.string().find("/serial-base/") == std::string::npos) {
            return driver.filename().string();
        }
        dir = dir.parent_path();
    }
    return {};
}

// USB adapters keep their product, maker and serial number on the USB device, one or two
// levels above the interface the tty hangs off.
void ReadUsbAttributes(const fs::path& device, SerialDeviceInfo& info) {
    std::error_code error;
    fs::path dir = fs::canonical(device, error);
    if (error) return;
    for (int up = 0; up < 4 && !dir.empty() && dir != dir.root_path(); ++up) {
        if (fs::exists(dir / "idVendor", error)) {
            info.product = Attribute(dir / "product");
            info.manufacturer = Attribute(dir / "manufacturer");
            info.serial = Attribute(dir / "serial");
            return;
        }
        dir = dir.parent_path();
    }
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

std::string SerialDeviceInfo::Description() const {
    std::vector<std::string> parts;
    if (!product.empty()) parts.push_back(product);
    if (!manufacturer.empty()) parts.push_back(manufacturer);
    if (!serial.empty()) parts.push_back("serial " + serial);
    if (!driver.empty()) parts.push_back("driver " + driver);
    return Join(parts, ", ");
}

std::vector<SerialDeviceInfo> ListSerialDevices(const SystemRoots& roots) {
    std::vector<SerialDeviceInfo> found;
    ForEachEntry(roots.sys / "class" / "tty", [&](const fs::directory_entry& entry) {
        const fs::path tty = entry.path();
        // Virtual terminals, ptys and the console have no device behind them.
        std::error_code error;
        if (!fs::exists(tty / "device", error)) return;
        SerialDeviceInfo info;
        info.name = tty.filename().string();
        info.path = (roots.dev / info.name).string();
        info.driver = DriverOf(tty / "device");
        if (HasNoUart(tty)) return;
        ReadUsbAttributes(tty / "device", info);
        found.push_back(std::move(info));
    });

    ForEachEntry(roots.dev / "serial" / "by-id", [&](const fs::directory_entry& link) {
        std::error_code error;
        const fs::path target = fs::read_symlink(link.path(), error);
        if (error) return;
        for (SerialDeviceInfo& info : found) {
            if (target.filename() == info.name && info.by_id.empty()) {
                info.by_id = link.path().string();
            }
        }
    });
    std::sort(found.begin(), found.end(),
              [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) { return a.name < b.name; });
    return found;
}

std::string StablePathOf(const std::string& device, const std::vector<SerialDeviceInfo>& present) {
    for (const SerialDeviceInfo& info : present) {
        if (info.path == device) return info.StablePath();
    }
    return device;
}

std::vector<std::string> ProcessesHolding(const fs::path& device, const SystemRoots& roots) {
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(device, error);
    std::vector<std::string> holders;
    try {
        ForEachEntry(roots.proc, [&](const fs::directory_entry& process) {
            const std::string pid = process.path().filename().string();
            if (pid.empty() ||
                !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return;
            bool holds = false;
            ForEachEntry(process.path() / "fd", [&](const fs::directory_entry& fd) {
                std::error_code link_error;
                const fs::path target = fs::read_symlink(fd.path(), link_error);
                if (!link_error && (target == device || target == wanted)) holds = true;
            });
            if (holds) holders.push_back(pid + " " + Attribute(process.path() / "comm"));
        });
    } catch (const std::exception&) {
        // Out of memory in the middle of a report: the processes found so far are all it names.
    }
    std::sort(holders.begin(), holders.end());
    return holders;
}

std::string SystemReason(const LinkError& error) {
    // The lock every user of the port takes says "try again" in the system's words.
    if (error.kind() == LinkError::Kind::InUse && error.error() == EWOULDBLOCK) {
        return "locked by another user of the port";
    }
    return error.error() != 0 ? std::string(std::strerror(error.error())) : error.what();
}

namespace {

std::string UserName() {
    if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
    if (const char* user = std::getenv("USER")) return user;
    return "$USER";
}

std::string GroupOf(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return "dialout";
    if (const group* gr = ::getgrgid(st.st_gid)) return gr->gr_name;
    return std::to_string(st.st_gid);
}

}  // namespace

std::string LinkRemedy(const LinkError& error, const SystemRoots& roots) {
    const std::string& device = error.device();
    switch (error.kind()) {
        case LinkError::Kind::Permission: {
            const std::string group = GroupOf(device);
            return "This user may not open " + device + ". It belongs to the group " + group +
                   "; add the user to it with\n    sudo usermod -aG " + group + " " + UserName() +
                   "\nthen log out and in again.";
        }
        case LinkError::Kind::InUse: {
            const std::vector<std::string> holders = ProcessesHolding(device, roots);
            const std::string self = std::to_string(::getpid()) + " ";
            std::string text = "Another program holds " + device + ".";
            if (holders.empty()) {
                text += " No process this user may look into has it open; as root, 'fuser -v " +
                        device + "' names the one that does.";
            } else {
                text += " Processes that have it open (process number, name):";
                for (const std::string& holder : holders) {
                    text += "\n    " + holder;
                    if (holder.rfind(self, 0) == 0) text += " (this program)";
                }
                text +=
                    "\nClose that program and try again. 'fuser -v " + device + "' lists them too.";
            }
            return text;
        }
        case LinkError::Kind::NoSuchDevice: {
            const std::vector<SerialDeviceInfo> present = ListSerialDevices(roots);
            std::string text = "There is no device " + device + ".";
            // HOST:PORT, as a terminal server's port is written: the scheme says which kind.
            const size_t colon = device.rfind(':');
            if (device.find('/') == std::string::npos && colon != std::string::npos && colon > 0 &&
                colon + 1 < device.size() &&
                device.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
                return text + " For a terminal server's port on the network, give tcp://" + device +
                       " (raw TCP) or rfc2217://" + device + " (RFC 2217).";
            }
            if (present.empty()) {
                text += " No serial device is present: is the adapter plugged in?";
            } else {
                text += " The serial devices present are:";
                for (const SerialDeviceInfo& info : present) {
                    text += "\n    " + info.StablePath();
                    const std::string about = info.Description();
                    if (!about.empty()) text += " (" + about + ")";
                }
            }
            return text + "\nChoose one in OPTIONS > SERIAL DEVICES...";
        }
        case LinkError::Kind::NotSerial:
            return device +
                   " is not a serial device. Choose a serial device in OPTIONS > "
                   "SERIAL DEVICES...";
        case LinkError::Kind::Gone:
            // A built-in port the kernel reserved without finding its UART fails to open with
            // an I/O error, as if unplugged.
            if (HasNoUart(roots.sys / "class" / "tty" / fs::path(device).filename())) {
                return "No serial port hardware answers at " + device +
                       "; choose the device in OPTIONS > SERIAL DEVICES...";
            }
            return "The device went away while in use: the adapter was unplugged or the line "
                   "behind it closed. Plug it in again and repeat the command.";
        case LinkError::Kind::TimedOut:
            return "The line took no bytes: check the cable and that the instrument is on.";
        case LinkError::Kind::BadPort:
            return "Choose one of COM1 to COM4 in OPTIONS > PORT.";
        case LinkError::Kind::Unchosen:
            return "Nothing is sent to a device nobody chose. Choose the instrument's device in "
                   "OPTIONS > SERIAL DEVICES...";
        case LinkError::Kind::Other:
            break;
    }
    return {};
}

}  // namespace telvis
