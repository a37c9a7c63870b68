#include "link/posix/posix_port.h"

#include <cctype>

namespace telvis {

DeviceRef DeviceIn(const PortMap& map, int port) {
    if (port < kFirstPort || port > kLastPort) return {};
    return {map.Device(port), map.Mapping(port)};
}

namespace {

// Anything other than a LinkError that an opening or a write meets (no memory for a buffer, a
// thread that cannot be started) ends the operation as a failure of the line does, with its
// report; it never escapes past the operation.
template <typename Step>
void AsLinkFailure(int port, Step step) {
    try {
        step();
    } catch (const LinkError&) {
        throw;
    } catch (const std::exception& e) {
        throw LinkError(PortName(port) + ": " + e.what());
    }
}

// Nothing is sent to a device nobody chose, whatever path the bytes would take.
void RefuseUnchosen(const PortMap& map, int port) {
    if (map.Chosen(port) || port < kFirstPort || port > kLastPort) return;
    throw LinkError(NoDeviceYet(port), LinkError::Kind::Unchosen);
}

}  // namespace

void PosixPortControl::SetCommPort(int port) {
    if (device_.IsOpen()) {
        throw LinkError(PortName(port_) + " is open; close it before choosing a port");
    }
    map_.Device(port);  // throws for a number outside 1..4
    port_ = port;
}

void PosixPortControl::SetSettings(const std::string& settings) {
    // The device layer always runs the line at 9600 8N1; that is the only setting the panel
    // ever asks for, and anything else is refused rather than silently ignored.
    std::string folded = settings;
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (folded != "9600,N,8,1") {
        throw LinkError("line settings \"" + settings + "\" not supported (only 9600,N,8,1)");
    }
    settings_ = settings;
}

void PosixPortControl::SetPortOpen(bool open) {
    if (open == device_.IsOpen()) return;
    if (open) {
        RefuseUnchosen(map_, port_);
        AsLinkFailure(port_, [&] { device_.Open(PortName(port_), map_.Device(port_)); });
    } else {
        device_.Close();
    }
}

void PosixPortControl::Output(uint8_t byte) {
    if (!device_.IsOpen()) throw LinkError(PortName(port_) + " is not open");
    AsLinkFailure(port_, [&] { device_.Write(byte); });
}

bool PosixPortControl::Unchosen(int port) const {
    return port >= kFirstPort && port <= kLastPort && !map_.Chosen(port);
}

void PosixRawDevice::Open(int port) {
    device_.Close();
    RefuseUnchosen(map_, port);
    // A held arrow streams through here: never ahead of the line.
    AsLinkFailure(port, [&] {
        device_.Open(PortName(port), map_.Device(port), LineDevice::Pacing::Streamed);
    });
    port_ = port;
}

void PosixRawDevice::Write(uint8_t byte) {
    AsLinkFailure(port_, [&] { device_.Write(byte); });
}

}  // namespace telvis
