// One serial device opened for writing, as both the port control and the raw path use it:
// raw 9600 8N1 line settings, DTR on and RTS off, an exclusive claim on the device, writes and
// shut-down bounded in time, and the device's own line settings given back when it is closed.
// Every failure is a LinkError whose message names the port and the device.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "link/line_device.h"
#include "link/line_timing.h"
#include "link/port_control.h"

namespace telvis {

// kWriteBound: how long one byte may wait for room in the output queue, or for a paced device
// the queue to shrink to kStreamQueue. Closing waits for the queued bytes' line time plus
// kDrainBound, and discards what is left once the queue has not moved for kDrainBound.
// Streamed pacing: a byte is written only when the driver holds at most kStreamQueue bytes
// and the previous byte has had time to start on the line.
class SerialDevice final : public LineDevice {
public:
    // The modem-line requests (TIOCMBIS, TIOCMBIC) go through this call; ::ioctl by default.
    using ModemIoctl = int (*)(int fd, unsigned long request, int* bits);
    static int SystemModemIoctl(int fd, unsigned long request, int* bits);

    explicit SerialDevice(ModemIoctl modem = &SystemModemIoctl) : modem_(modem) {}
    ~SerialDevice() override { Close(); }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // `name` is the port's name ("COM1"), used in messages. Throws LinkError; on failure the
    // device stays closed and keeps its own settings.
    void Open(const std::string& name, const std::string& path,
              Pacing pacing = Pacing::Queued) override;
    void Write(uint8_t byte) override;
    void WaitTurn() noexcept override;
    void Close() noexcept override;
    bool IsOpen() const override { return fd_ >= 0; }
    bool Discarded() const override { return discarded_; }

private:
    using Clock = std::chrono::steady_clock;

    [[noreturn]] void Fail(const std::string& what, LinkError::Kind kind = LinkError::Kind::Other,
                           int err = 0) const;
    [[noreturn]] void FailErrno(int err) const;
    [[noreturn]] void TimedOut();
    // Waits until the driver holds at most kStreamQueue bytes and the pacer gives the next
    // byte its turn; false when the deadline passed first.
    bool WaitForLine(Clock::time_point deadline) noexcept;
    static void GiveBackExclusive(int fd, bool taken);
    // Waits while the output queue empties; false when the line takes nothing.
    bool Drain() noexcept;

    static constexpr int kStreamQueue = 1;

    ModemIoctl modem_;
    int fd_ = -1;
    Pacing pacing_ = Pacing::Queued;
    bool stuck_ = false;      // a write timed out: the line takes nothing
    bool discarded_ = false;  // the last Close flushed bytes the line had not taken
    termios own_{};           // the device's settings before we opened it
    bool changed_ = false;
    bool exclusive_ = false;    // we set the tty's exclusive flag, and must clear it
    LinePacer pacer_;           // the clock's share of the pace
    bool turn_missed_ = false;  // WaitTurn's wait ran out: the next write waits no more
    std::string label_;         // "COM1 (/dev/ttyS0)"
    std::string path_;
};

}  // namespace telvis
