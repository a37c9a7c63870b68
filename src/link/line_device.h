// One device that carries the panel's bytes to the instrument's line, opened for one operation:
// a local serial device, or a terminal server's port on the network. The port control and the
// raw device hold a PortDevice, which picks the kind from the device each time it opens, so
// nothing above them can tell the two apart: the same bounds, the same pacing, the same
// LinkError kinds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace telvis {

class LineDevice {
public:
    // How long one byte may wait for the line before the write fails; a connection to a
    // terminal server is bounded the same.
    static constexpr std::chrono::milliseconds kWriteBound{2000};
    // How long closing waits for a line that takes nothing (for queued bytes to move, or for the
    // server to finish); a serial device's queue that keeps moving may take its line time more.
    static constexpr std::chrono::milliseconds kDrainBound{1000};

    // Streamed: a byte goes only once the previous one has had time to start on the line, so a
    // stream never runs ahead of the line by more than one byte (a held arrow). Queued: bytes
    // go as fast as the device takes them (an exchange).
    enum class Pacing { Queued, Streamed };

    virtual ~LineDevice() = default;
    // `name` is the port's name ("COM1"), used in messages with the device. Throws LinkError;
    // on failure the device stays closed. Opening an open device closes it first.
    virtual void Open(const std::string& name, const std::string& device,
                      Pacing pacing = Pacing::Queued) = 0;
    virtual void Write(uint8_t byte) = 0;
    // A streamed device's wait before a write, without the write (RawDevice::WaitTurn).
    virtual void WaitTurn() noexcept {}
    // Never throws, never waits longer than kDrainBound for a line that takes nothing (not at
    // all once a write has timed out); closing a closed device does nothing.
    virtual void Close() noexcept = 0;
    virtual bool IsOpen() const = 0;
    // Whether the last Close threw away queued bytes that had not left (a stuck line): the
    // instrument never saw them. False where a device cannot tell; then what was written is
    // taken to have reached the line.
    virtual bool Discarded() const { return false; }
    // As PortControl::Lost: only a terminal server's connection can lose bytes unseen.
    virtual bool Lost() const { return false; }
};

}  // namespace telvis
