/*
 * Holds the port checks that DevicePortControl and DeviceRawDevice share; every failure is raised
 * as a LinkError whose message names the port through PortName.
 */
#include "link/device_port.h"

#include <cctype>

namespace telvis {

DeviceRef DeviceIn(const PortMap& map, int port) {
    // Ports outside kFirstPort..kLastPort get an empty DeviceRef and never reach the map.
    if (port < kFirstPort || port > kLastPort) return {};
    return {map.Device(port), map.Mapping(port)};
}

namespace port_policy {

void RefuseUnchosen(const PortMap& map, int port) {
    // An out-of-range port returns without throwing, leaving the complaint to the map's own
    // lookup.
    if (map.Chosen(port) || port < kFirstPort || port > kLastPort) return;
    throw LinkError(NoDeviceYet(port), LinkError::Kind::Unchosen);
}

bool Unchosen(const PortMap& map, int port) {
    return port >= kFirstPort && port <= kLastPort && !map.Chosen(port);
}

void CheckSettings(const std::string& settings) {
    std::string folded = settings;
    // Folding to upper case lets "9600,n,8,1", the port control's default, pass the exact
    // comparison.
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (folded != "9600,N,8,1") {
        throw LinkError("line settings \"" + settings + "\" not supported (only 9600,N,8,1)");
    }
}

void CheckChoice(const PortMap& map, bool open, int current, int port) {
    if (open) {
        throw LinkError(PortName(current) + " is open; close it before choosing a port");
    }
    map.Device(port);  // throws for a number outside 1..4
}

void NotOpen(int port) {
    throw LinkError(PortName(port) + " is not open");
}

void Failed(int port, const std::exception& e) {
    throw LinkError(PortName(port) + ": " + e.what());
}

}  // namespace port_policy

}  // namespace telvis
