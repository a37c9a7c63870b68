// Time on the instrument's line: 9600 baud, 8 data bits, no parity, 1 stop bit, so ten bits
// (start, eight data, stop) for every character.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace telvis {

inline constexpr int kLineBaud = 9600;
inline constexpr int kBitsPerCharacter = 10;

// The time one character takes on a line of `baud` bits per second: 1.042 ms at 9600.
constexpr std::chrono::nanoseconds CharacterTime(int baud = kLineBaud) {
    return std::chrono::nanoseconds(1'000'000'000LL * kBitsPerCharacter / baud);
}

// What is left of a bound, in whole milliseconds for poll(); 0 once it has passed.
inline int MillisLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The far end of a line: characters leave one after another, each taking its character time.
// A character that is waiting when the line falls free starts at once; one that comes later
// starts when it comes. Readers that play the far end of a pseudo-terminal (the emulator, the
// tests) take one byte at each start, so a writer that runs ahead of the line finds its bytes
// piling up, as on a real port.
class LineSchedule {
public:
    using Clock = std::chrono::steady_clock;

    explicit LineSchedule(int baud = kLineBaud) : character_(CharacterTime(baud)) {}

    // The earliest moment the next character may start.
    Clock::time_point NextStart() const { return free_at_; }
    // A character found at `seen` starts at the later of `seen` and NextStart() (a reader that
    // finds it already waiting when the line falls free passes NextStart()); returns when it
    // has arrived at the far end.
    Clock::time_point Take(Clock::time_point seen) {
        const Clock::time_point start = seen > free_at_ ? seen : free_at_;
        free_at_ = start + character_;
        return free_at_;
    }

private:
    std::chrono::nanoseconds character_;
    Clock::time_point free_at_{};
};

// Paces a stream of bytes to the line by the clock alone, for a device that cannot say what it
// still holds (a pseudo-terminal, a connection to a terminal server): the line is modelled as
// taking one character time per byte, and the next byte goes once the previous one has started
// on it. At most the byte being shifted out and the next one are then ever in flight, and a
// late wake-up costs no line time: the byte waiting behind keeps the line busy. (Waiting for the
// line to fall silent before each byte would leave a gap after every byte.)
class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinePacer(int baud = kLineBaud) : character_(CharacterTime(baud)) {}

    // A fresh stream: its first byte goes at once.
    void Reset() { free_at_ = {}; }
    // Sleeps until the previous byte has started on the line.
    void WaitTurn() const {
        const auto ready = free_at_ - character_;
#ifdef _WIN32
        // Windows sleeps in whole milliseconds (at best), and a sleep for what is left of one
        // costs a whole one more: a byte's time (1.04 ms) is slept in whole milliseconds while
        // more than a fraction of one is left, and only that fraction is spun on the clock.
        for (auto now = Clock::now(); now < ready; now = Clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ready - now);
            if (ready - now > std::chrono::microseconds(300)) {
                std::this_thread::sleep_for(std::max(left, std::chrono::milliseconds(1)));
            } else {
                std::this_thread::yield();
            }
        }
#else
        if (ready > Clock::now()) std::this_thread::sleep_until(ready);
#endif
    }
    // A byte has just been handed to the device.
    void Sent() {
        free_at_ = std::max(Clock::now(), free_at_) + character_;
    }
    // When the bytes handed over so far will have left on the line, at the earliest.
    Clock::time_point LineFreeAt() const {
        return free_at_;
    }

private:
    std::chrono::nanoseconds character_;
    Clock::time_point free_at_{};
};

}  // namespace telvis
