// The real raw device, counting its openings and writes: how a hold's stream shows that it
// opens the device once, and a dead line that it is not waited on twice in one step. Free of any
// test framework, so the benchmarks use it too.
#pragma once

#include <memory>
#include <utility>

#include "link/port_map.h"
#include "link/posix/posix_port.h"

namespace telvis {

class CountingRaw : public RawDevice {
public:
    CountingRaw(const PortMap& map, std::shared_ptr<NetSession> session)
        : real_(map, std::move(session)) {}
    void Open(int port) override {
        ++opens;
        real_.Open(port);
    }
    void Write(uint8_t byte) override {
        ++writes;
        real_.Write(byte);
    }
    void WaitTurn() noexcept override { real_.WaitTurn(); }
    void Close() override { real_.Close(); }
    bool IsOpen() const override { return real_.IsOpen(); }
    bool Discarded() const override { return real_.Discarded(); }
    bool Lost() const override { return real_.Lost(); }
    DeviceRef DeviceOf(int port) const override { return real_.DeviceOf(port); }
    int opens = 0;
    int writes = 0;

private:
    PosixRawDevice real_;
};

}  // namespace telvis
