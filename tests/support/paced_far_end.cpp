/*
 * Runs a reader thread that takes bytes off the pseudo-terminal master one at a time, paced by a
 * LineSchedule, and records each with its start and arrival times under a mutex. Tests read the
 * record through Bytes, WaitQuiet or WaitCount while the reader goes on.
 */
#include "support/paced_far_end.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace telvis::test {

// reader_ is declared last, so the thread starts only after line_, mutex_, bytes_ and stop_ exist.
PacedFarEnd::PacedFarEnd(int master, int baud)
    : master_(master), line_(baud), reader_([this] { Run(); }) {}

PacedFarEnd::~PacedFarEnd() {
    // The reader checks stop_ after at most a 10 ms poll, once any sleep for the line has ended,
    // so join returns soon after.
    stop_ = true;
    reader_.join();
}

void PacedFarEnd::Run() {
    while (!stop_) {
        std::this_thread::sleep_until(line_.NextStart());
        // A byte already waiting when the line falls free starts at once; otherwise the line
        // idles until one comes.
        pollfd p{master_, POLLIN, 0};
        bool waiting = ::poll(&p, 1, 0) > 0;
        if (!waiting && ::poll(&p, 1, 10) <= 0) continue;
        // A byte already waiting counts as seen when the line fell free, so a backlog goes out
        // back to back rather than from the moment of the read.
        const auto seen = waiting ? line_.NextStart() : Clock::now();
        uint8_t byte;
        if (::read(master_, &byte, 1) != 1) continue;
        // The start is the later of when the byte was seen and when the line is next free, taken
        // before Take is called.
        const auto started = seen > line_.NextStart() ? seen : line_.NextStart();
        const auto arrived = line_.Take(seen);
        std::lock_guard lock(mutex_);
        bytes_.push_back({byte, started, arrived});
    }
}

std::vector<PacedFarEnd::Byte> PacedFarEnd::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::vector<PacedFarEnd::Byte> PacedFarEnd::WaitQuiet(std::chrono::milliseconds quiet,
                                                      std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    // SIZE_MAX never equals a count, so the first pass always records a change and starts the
    // quiet timer.
    size_t seen = SIZE_MAX;
    auto last_change = Clock::now();
    for (;;) {
        const size_t count = Bytes().size();
        const auto now = Clock::now();
        if (count != seen) {
            seen = count;
            last_change = now;
        } else if (now - last_change >= quiet || now >= deadline) {
            return Bytes();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Returns the count reached, which is below count when bound ran out first.
size_t PacedFarEnd::WaitCount(size_t count, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    size_t arrived;
    while ((arrived = Bytes().size()) < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return arrived;
}

std::vector<uint8_t> Values(const std::vector<PacedFarEnd::Byte>& bytes) {
    std::vector<uint8_t> values;
    for (const auto& b : bytes) values.push_back(b.value);
    return values;
}

}  // namespace telvis::test
