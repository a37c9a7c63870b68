// The port control and the raw device on a POSIX serial device or a terminal server's port on
// the network, with COMn looked up in a PortMap at each opening. The port control and the raw
// device of one program are its two paths to the same ports: whoever makes them hands both the
// same network session (see net_device.h), as a terminal server serves one client per port.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "link/port_control.h"
#include "link/port_map.h"
#include "link/posix/port_device.h"

namespace telvis {

// The device `map` gives COMn now; an empty one for a port outside 1..4.
DeviceRef DeviceIn(const PortMap& map, int port);

class PosixPortControl : public PortControl {
public:
    // `session`: the network session this program's raw device holds too; it ends (after the
    // far line's time of its last bytes) when the last of the two goes.
    PosixPortControl(const PortMap& map, std::shared_ptr<NetSession> session)
        : map_(map), device_(std::move(session)) {}

    void SetCommPort(int port) override;
    void SetSettings(const std::string& settings) override;
    bool PortOpen() const override { return device_.IsOpen(); }
    // Opening an open port, or closing a closed one, does nothing.
    void SetPortOpen(bool open) override;
    void Output(uint8_t byte) override;
    int CommPort() const override { return port_; }
    bool Discarded() const override { return device_.Discarded(); }
    bool Lost() const override { return device_.Lost(); }
    DeviceRef DeviceOf(int port) const override { return DeviceIn(map_, port); }
    bool Unchosen(int port) const override;
    const std::string& Settings() const { return settings_; }
    NetSession& session() const { return device_.session(); }

private:
    const PortMap& map_;
    PortDevice device_;
    int port_ = 1;
    std::string settings_ = "9600,n,8,1";
};

class PosixRawDevice : public RawDevice {
public:
    // `session`: the one the port control holds.
    PosixRawDevice(const PortMap& map, std::shared_ptr<NetSession> session)
        : map_(map), device_(std::move(session)) {}

    // Opening while open closes the device held so far first.
    void Open(int port) override;
    void Write(uint8_t byte) override;
    void WaitTurn() noexcept override { device_.WaitTurn(); }
    void Close() override { device_.Close(); }
    bool IsOpen() const override { return device_.IsOpen(); }
    NetSession& session() const { return device_.session(); }
    bool Discarded() const override { return device_.Discarded(); }
    bool Lost() const override { return device_.Lost(); }
    DeviceRef DeviceOf(int port) const override { return DeviceIn(map_, port); }

private:
    const PortMap& map_;
    PortDevice device_;
    int port_ = 1;  // the port last opened, for messages
};

}  // namespace telvis
