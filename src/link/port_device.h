// The device a port stands for, of whichever kind its name says at each opening: a network
// address (tcp://, rfc2217://) is a terminal server's port, anything else a serial port of the
// system (`Serial`: posix/serial_device.h, win32/serial_port.h). `Serial` has the interface
// device_port.h names, its Pacing with Queued and Streamed.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "link/line_device.h"
#include "link/net_address.h"
#include "link/net_device.h"

namespace telvis {

template <typename Serial>
class PortDeviceOf final : public LineDevice {
public:
    // `session`: the network session this device shares with the program's other path.
    explicit PortDeviceOf(std::shared_ptr<NetSession> session = std::make_shared<NetSession>())
        : net_(std::move(session)) {}

    void Open(const std::string& name, const std::string& device,
              Pacing pacing = Pacing::Queued) override {
        Close();
        on_net_ = IsNetAddress(device);
        if (on_net_) {
            net_.Open(name, device, pacing);
            return;
        }
        // A local device now: the network port the session was for is done with.
        if (!net_.session().held()) net_.session().End();
        serial_.Open(
            name, device,
            pacing == Pacing::Streamed ? Serial::Pacing::Streamed : Serial::Pacing::Queued);
    }
    void Write(uint8_t byte) override { on_net_ ? net_.Write(byte) : serial_.Write(byte); }
    void WaitTurn() noexcept override { on_net_ ? net_.WaitTurn() : serial_.WaitTurn(); }
    void Close() noexcept override { on_net_ ? net_.Close() : serial_.Close(); }
    bool IsOpen() const override { return on_net_ ? net_.IsOpen() : serial_.IsOpen(); }
    NetSession& session() const { return net_.session(); }
    bool Discarded() const override { return on_net_ ? net_.Discarded() : serial_.Discarded(); }
    bool Lost() const override { return on_net_ ? net_.Lost() : serial_.Lost(); }

private:
    Serial serial_;
    NetDevice net_;
    bool on_net_ = false;
};

}  // namespace telvis
