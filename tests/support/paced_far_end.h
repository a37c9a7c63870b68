// The far end of a pseudo-terminal taking bytes as a serial line does: one character time per
// byte (960 bytes/s at 9600 baud 8N1), on a thread of its own. A writer that runs ahead of the
// line finds its bytes piling up in the terminal, as they would in a UART's queue. Each byte is
// kept with the moment it started on the line and the moment it arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "link/line_timing.h"

namespace telvis::test {

class PacedFarEnd {
public:
    using Clock = std::chrono::steady_clock;
    struct Byte {
        uint8_t value;
        Clock::time_point started;
        Clock::time_point arrived;
    };

    explicit PacedFarEnd(int master, int baud = kLineBaud);
    ~PacedFarEnd();
    PacedFarEnd(const PacedFarEnd&) = delete;
    PacedFarEnd& operator=(const PacedFarEnd&) = delete;

    std::vector<Byte> Bytes() const;
    // Waits, at most `bound`, until nothing has arrived for `quiet`; returns every byte so far.
    std::vector<Byte> WaitQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(50),
                                std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Waits, at most `bound`, until `count` bytes have arrived; returns how many have.
    size_t WaitCount(size_t count, std::chrono::milliseconds bound);

private:
    void Run();

    int master_;
    LineSchedule line_;
    mutable std::mutex mutex_;
    std::vector<Byte> bytes_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// The values of the bytes.
std::vector<uint8_t> Values(const std::vector<PacedFarEnd::Byte>& bytes);

}  // namespace telvis::test
