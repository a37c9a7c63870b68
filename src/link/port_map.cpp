/*
 * Keeps the device each of COM1..COM4 stands for, with a mapping number and a chosen flag per
 * port, and checks device text from --port, the dialog or the ports file. The constructor takes
 * defaults from the platform or the environment. SetDevice marks a port chosen and moves its
 * mapping only when the device really changes. Bad input becomes std::invalid_argument, and
 * Printable escapes control bytes so a message can quote the text.
 */
#include "link/port_map.h"

#include <cstdlib>
#include <stdexcept>

#include "link/net_address.h"
#include "link/port_control.h"

namespace telvis {

namespace {
bool Known(int port) {
    return port >= kFirstPort && port <= kLastPort;
}
}  // namespace

std::string PortName(int port) {
    // 2 gives "COM2"; 7 or 0 gives "port 7" or "port 0".
    std::string name = Known(port) ? "COM" : "port ";
    name += std::to_string(port);
    return name;
}

PortMap::PortMap() {
    for (int i = 0; i < kLastPort; ++i) {
#ifdef _WIN32
        devices_[i] = "COM" + std::to_string(i + kFirstPort);  // Windows' port of that name
#else
        // Index i counts from 0, so COM1 is /dev/ttyS0 and COM4 is /dev/ttyS3.
        devices_[i] = "/dev/ttyS" + std::to_string(i);
#endif
        const std::string name = "TELVIS_DEFAULT_COM" + std::to_string(i + kFirstPort);
        const char* given = std::getenv(name.c_str());
        // An unset or empty variable keeps the platform default. Either way the port stays
        // unchosen, because chosen_ is never set here.
        if (given == nullptr || *given == '\0') continue;
        try {
            CheckDeviceCharacters(given);
            devices_[i] = given;
        } catch (const std::invalid_argument&) {
            // A default that cannot be a device is left out; nothing goes to a default anyway.
        }
    }
}

const std::string& PortMap::Device(int port) const {
    if (!Known(port))
        throw LinkError(PortName(port) + ": not one of COM1 to COM4", LinkError::Kind::BadPort);
    return devices_[port - kFirstPort];
}

void PortMap::SetDevice(int port, std::string path) {
    // The port is checked first, then emptiness, then characters, then, for a network address, its
    // form. ParseNetAddress's result is dropped: it is called only so that it throws.
    if (!Known(port)) throw std::invalid_argument(PortName(port) + " is not one of COM1 to COM4");
    if (path.empty()) throw std::invalid_argument(PortName(port) + " needs a device path");
    CheckDeviceCharacters(path);
    if (IsNetAddress(path)) ParseNetAddress(path);
    std::string& device = devices_[port - kFirstPort];
    // Choosing the same device still counts as a choice, but it leaves the mapping alone. From
    // changes_ 0, setting COM2 to a new device makes its mapping 1, then COM3 gets 2. Setting COM2
    // again to the same path keeps 1.
    chosen_[port - kFirstPort] = true;
    if (device == path) return;
    device = std::move(path);
    mappings_[port - kFirstPort] = ++changes_;
}

uint64_t PortMap::Mapping(int port) const {
    return Known(port) ? mappings_[port - kFirstPort] : 0;
}

bool PortMap::Chosen(int port) const {
    return Known(port) && chosen_[port - kFirstPort];
}

std::string NoDeviceYet(int port) {
    return PortName(port) + " has no device yet";
}

PortAssignment ParsePortAssignment(std::string_view text) {
    const auto fail = [&](std::string_view why) {
        return std::invalid_argument("--port \"" + Printable(text) +
                                     "\": expected N=DEVICE with N from 1 to 4 (" +
                                     std::string(why) + ")");
    };
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) throw fail("no '='");
    const std::string_view number = text.substr(0, eq);
    const std::string_view device = text.substr(eq + 1);
    // Only a single digit '1'..'4' passes: "12=x" and "0=x" fail. The split is at the first '=',
    // so the device itself may hold '='.
    if (number.size() != 1 || number[0] < '0' + kFirstPort || number[0] > '0' + kLastPort) {
        throw fail("the port number must be 1, 2, 3 or 4");
    }
    if (device.empty()) throw fail("the device path is empty");
    try {
        CheckDeviceCharacters(device);
    } catch (const std::invalid_argument& e) {
        throw fail(e.what());
    }
    if (IsNetAddress(device)) {
        try {
            ParseNetAddress(device);
        } catch (const std::invalid_argument& e) {
            // A malformed network address reports the parser's own message in place of the
            // N=DEVICE hint.
            throw std::invalid_argument("--port \"" + Printable(text) + "\": " + e.what());
        }
    }
    // '3' - '0' gives port 3.
    return {number[0] - '0', std::string(device)};
}

namespace {
bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 32 || c == 127;
}
}  // namespace

void CheckDeviceCharacters(std::string_view device) {
    for (char c : device) {
        // The first byte below 32 stops the check and is named by its decimal value, for example
        // 10 for a line feed.
        if (static_cast<unsigned char>(c) < 32) {
            throw std::invalid_argument("the device has a control character in it (byte " +
                                        std::to_string(static_cast<unsigned char>(c)) + ")");
        }
    }
}

void CheckGivenDevice(std::string_view device) {
    CheckDeviceCharacters(device);
    CheckDevice(device);
}

std::string Printable(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    const auto escape = [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        shown += "\\x";
        shown += hex[byte >> 4];
        shown += hex[byte & 15];
    };
    // "a\nb" becomes "a\x0ab". C2 85 becomes "\xc2\x85", with i stepping past the second byte. A
    // C2 not followed by 80..9F is kept as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A C1 control in UTF-8 (U+0080..U+009F: C2 80..C2 9F) is one to a terminal too.
        const bool c1 = static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            escape(c);
            escape(text[++i]);
        } else if (IsControl(c)) {
            escape(c);
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace telvis
