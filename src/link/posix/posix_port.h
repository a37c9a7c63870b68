// The port control and the raw device on a POSIX serial device or a terminal server's port on
// the network, with COMn looked up in a PortMap at each opening. The port control and the raw
// device of one program are its two paths to the same ports: whoever makes them hands both the
// same network session (see net_device.h), as a terminal server serves one client per port.
#pragma once

#include <memory>
#include <utility>

#include "link/device_port.h"
#include "link/port_map.h"
#include "link/posix/port_device.h"

namespace telvis {

class PosixPortControl final : public DevicePortControl<PortDevice> {
public:
    // `session`: the network session this program's raw device holds too; it ends (after the
    // far line's time of its last bytes) when the last of the two goes.
    PosixPortControl(const PortMap& map, std::shared_ptr<NetSession> session)
        : DevicePortControl(map, std::move(session)) {}

    NetSession& session() const { return device().session(); }
};

class PosixRawDevice final : public DeviceRawDevice<PortDevice> {
public:
    // `session`: the one the port control holds.
    PosixRawDevice(const PortMap& map, std::shared_ptr<NetSession> session)
        : DeviceRawDevice(map, std::move(session)) {}

    NetSession& session() const { return device().session(); }
};

}  // namespace telvis
