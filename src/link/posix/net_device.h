// A terminal server's serial port reached over TCP, as one LineDevice: "tcp://HOST:PORT" carries
// the bytes as they are, "rfc2217://HOST:PORT" speaks Telnet with the COM-PORT-OPTION and sets
// the far port to the instrument's line at every connection. One connection per opening.
// Resolving and connecting share one bound (kWriteBound), every write has its own, and closing
// waits at most kDrainBound for the server to let go of the port, so the next operation's
// connection finds it free. Every failure is a LinkError whose message names the port and the
// address and carries the system's errno.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/line_timing.h"
#include "link/net_address.h"
#include "link/port_control.h"
#include "link/posix/line_device.h"
#include "link/telnet.h"

namespace telvis {

class NetDevice final : public LineDevice {
public:
    NetDevice() = default;
    ~NetDevice() override { Close(); }
    NetDevice(const NetDevice&) = delete;
    NetDevice& operator=(const NetDevice&) = delete;

    // `address` as ParseNetAddress takes it; a malformed one fails as NoSuchDevice.
    void Open(const std::string& name, const std::string& address,
              Pacing pacing = Pacing::Queued) override;
    void Write(uint8_t byte) override;
    void Close() noexcept override;
    bool IsOpen() const override { return fd_ >= 0; }

private:
    using Clock = std::chrono::steady_clock;

    [[noreturn]] void Fail(const std::string& what, LinkError::Kind kind, int err = 0);
    [[noreturn]] void FailErrno(const std::string& doing, int err);
    void Connect(Clock::time_point deadline);
    void Negotiate(Clock::time_point deadline);
    // Reads whatever has arrived, answers the negotiation, drops the rest; fails when the
    // server has closed the connection.
    void Receive();
    // Sends out_ in full by the deadline, reading what arrives meanwhile.
    void Flush(Clock::time_point deadline);
    void Drop() noexcept;

    int fd_ = -1;
    NetAddress address_;
    Pacing pacing_ = Pacing::Queued;
    bool stuck_ = false;  // a write timed out: the server takes nothing
    LinePacer pacer_;
    TelnetClient telnet_;
    std::vector<uint8_t> out_;  // what is still to be sent
    std::string label_;         // "COM1 (tcp://host:4001)"
    std::string device_;
};

}  // namespace telvis
