// One serial device opened for writing, as both the port control and the raw path use it:
// raw 9600 8N1 line settings, an exclusive claim on the device, writes and shut-down bounded in
// time. Every failure is a LinkError whose message names the port and the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/port_control.h"

namespace telvis {

class SerialDevice {
public:
    // How long one byte may wait for room in the output queue before the write fails.
    static constexpr std::chrono::milliseconds kWriteBound{2000};
    // How long closing waits for queued bytes to leave before it discards them.
    static constexpr std::chrono::milliseconds kDrainBound{1000};

    SerialDevice() = default;
    ~SerialDevice() { Close(); }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // `name` is the port's name ("COM1"), used in messages. Throws LinkError; on failure the
    // device stays closed.
    void Open(const std::string& name, const std::string& path);
    void Write(uint8_t byte);
    // Never throws, never waits longer than kDrainBound; closing a closed device does nothing.
    void Close() noexcept;
    bool IsOpen() const { return fd_ >= 0; }

private:
    [[noreturn]] void Fail(const std::string& what, LinkError::Kind kind = LinkError::Kind::Other,
                           int err = 0) const;
    [[noreturn]] void FailErrno(int err) const;

    int fd_ = -1;
    std::string label_;  // "COM1 (/dev/ttyS0)"
    std::string path_;
};

}  // namespace telvis
