// One serial device opened for writing, as both the port control and the raw path use it:
// raw 9600 8N1 line settings, DTR on and RTS off, an exclusive claim on the device, writes and
// shut-down bounded in time, and the device's own line settings given back when it is closed.
// Every failure is a LinkError whose message names the port and the device.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "link/port_control.h"

namespace telvis {

class SerialDevice {
public:
    // How long one byte may wait for the line (room in the output queue, or for a paced
    // device the queue to empty) before the write fails.
    static constexpr std::chrono::milliseconds kWriteBound{2000};
    // How long closing waits for queued bytes to leave before it discards them.
    static constexpr std::chrono::milliseconds kDrainBound{1000};

    // Streamed: a byte is written only when the driver's output queue is empty and the
    // previous byte has had time to start on the line, so a stream never runs ahead of the
    // line by more than one byte. Queued: bytes go to the driver's queue as fast as it takes
    // them.
    enum class Pacing { Queued, Streamed };

    // The modem-line requests (TIOCMBIS, TIOCMBIC) go through this call; ::ioctl by default.
    using ModemIoctl = int (*)(int fd, unsigned long request, int* bits);
    static int SystemModemIoctl(int fd, unsigned long request, int* bits);

    explicit SerialDevice(ModemIoctl modem = &SystemModemIoctl) : modem_(modem) {}
    ~SerialDevice() { Close(); }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // `name` is the port's name ("COM1"), used in messages. Throws LinkError; on failure the
    // device stays closed and keeps its own settings.
    void Open(const std::string& name, const std::string& path, Pacing pacing = Pacing::Queued);
    void Write(uint8_t byte);
    // Never throws, never waits longer than kDrainBound (not at all once a write has timed
    // out); closing a closed device does nothing.
    void Close() noexcept;
    bool IsOpen() const { return fd_ >= 0; }

private:
    using Clock = std::chrono::steady_clock;

    [[noreturn]] void Fail(const std::string& what, LinkError::Kind kind = LinkError::Kind::Other,
                           int err = 0) const;
    [[noreturn]] void FailErrno(int err) const;
    [[noreturn]] void TimedOut();
    void WaitForLine(Clock::time_point deadline);

    ModemIoctl modem_;
    int fd_ = -1;
    Pacing pacing_ = Pacing::Queued;
    bool stuck_ = false;  // a write timed out: the line takes nothing
    termios own_{};       // the device's settings before we opened it
    bool changed_ = false;
    Clock::time_point line_free_at_{};  // when the bytes written so far will have left
    std::string label_;  // "COM1 (/dev/ttyS0)"
    std::string path_;
};

}  // namespace telvis
