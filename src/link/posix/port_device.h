// The device a port stands for, of whichever kind its name says at each opening: a network
// address (tcp://, rfc2217://) is a terminal server's port, anything else a local serial device.
#pragma once

#include <memory>

#include "link/net_address.h"
#include "link/posix/line_device.h"
#include "link/posix/net_device.h"
#include "link/posix/serial_device.h"

namespace telvis {

class PortDevice final : public LineDevice {
public:
    // `session`: the network session this device shares with the program's other path.
    explicit PortDevice(std::shared_ptr<NetSession> session) : net_(std::move(session)) {}

    void Open(const std::string& name, const std::string& device,
              Pacing pacing = Pacing::Queued) override {
        Close();
        if (IsNetAddress(device)) {
            current_ = &net_;
        } else {
            // A local device now: the network port the session was for is done with.
            if (!net_.session().held()) net_.session().End();
            current_ = &serial_;
        }
        current_->Open(name, device, pacing);
    }
    void Write(uint8_t byte) override { current_->Write(byte); }
    void WaitTurn() noexcept override { current_->WaitTurn(); }
    void Close() noexcept override { current_->Close(); }
    bool IsOpen() const override { return current_->IsOpen(); }
    NetSession& session() const { return net_.session(); }
    bool Discarded() const override { return current_->Discarded(); }
    bool Lost() const override { return current_->Lost(); }

private:
    SerialDevice serial_;
    NetDevice net_;
    LineDevice* current_ = &serial_;
};

}  // namespace telvis
