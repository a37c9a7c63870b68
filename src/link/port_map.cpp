#include "link/port_map.h"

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
    std::string name = Known(port) ? "COM" : "port ";
    name += std::to_string(port);
    return name;
}

PortMap::PortMap() {
    for (int i = 0; i < kLastPort; ++i) devices_[i] = "/dev/ttyS" + std::to_string(i);
}

const std::string& PortMap::Device(int port) const {
    if (!Known(port))
        throw LinkError(PortName(port) + ": not one of COM1 to COM4", LinkError::Kind::BadPort);
    return devices_[port - kFirstPort];
}

void PortMap::SetDevice(int port, std::string path) {
    if (!Known(port)) throw std::invalid_argument(PortName(port) + " is not one of COM1 to COM4");
    if (path.empty()) throw std::invalid_argument(PortName(port) + " needs a device path");
    if (IsNetAddress(path)) ParseNetAddress(path);
    devices_[port - kFirstPort] = std::move(path);
}

PortAssignment ParsePortAssignment(std::string_view text) {
    const auto fail = [&](std::string_view why) {
        return std::invalid_argument("--port \"" + std::string(text) +
                                     "\": expected N=DEVICE with N from 1 to 4 (" +
                                     std::string(why) + ")");
    };
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) throw fail("no '='");
    const std::string_view number = text.substr(0, eq);
    const std::string_view device = text.substr(eq + 1);
    if (number.size() != 1 || number[0] < '0' + kFirstPort || number[0] > '0' + kLastPort) {
        throw fail("the port number must be 1, 2, 3 or 4");
    }
    if (device.empty()) throw fail("the device path is empty");
    if (IsNetAddress(device)) {
        try {
            ParseNetAddress(device);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("--port \"" + std::string(text) + "\": " + e.what());
        }
    }
    return {number[0] - '0', std::string(device)};
}

}  // namespace telvis
