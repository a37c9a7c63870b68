// The port control and the raw device on a POSIX serial device or a terminal server's port on
// the network, with COMn looked up in a PortMap at each opening.
#pragma once

#include <string>

#include "link/port_control.h"
#include "link/port_map.h"
#include "link/posix/port_device.h"

namespace telvis {

class PosixPortControl : public PortControl {
public:
    explicit PosixPortControl(const PortMap& map) : map_(map) {}

    void SetCommPort(int port) override;
    void SetSettings(const std::string& settings) override;
    bool PortOpen() const override { return device_.IsOpen(); }
    // Opening an open port, or closing a closed one, does nothing.
    void SetPortOpen(bool open) override;
    void Output(uint8_t byte) override;
    int CommPort() const override { return port_; }
    bool Discarded() const override { return device_.Discarded(); }
    const std::string& Settings() const { return settings_; }

private:
    const PortMap& map_;
    PortDevice device_;
    int port_ = 1;
    std::string settings_ = "9600,n,8,1";
};

class PosixRawDevice : public RawDevice {
public:
    explicit PosixRawDevice(const PortMap& map) : map_(map) {}

    // Opening while open closes the device held so far first.
    void Open(int port) override;
    void Write(uint8_t byte) override { device_.Write(byte); }
    void Close() override { device_.Close(); }
    bool IsOpen() const override { return device_.IsOpen(); }
    bool Discarded() const override { return device_.Discarded(); }

private:
    const PortMap& map_;
    PortDevice device_;
};

}  // namespace telvis
