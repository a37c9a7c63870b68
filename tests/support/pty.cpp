/*
 * Opens a pseudo-terminal pair, reports any setup failure to the test, and reads what reaches the
 * master within time bounds. The slave is opened non-blocking and kept by the fixture until
 * ReleaseSlave or destruction.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/fill_line.h"

namespace telvis::test {

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On any failure the master is closed, so master() gives -1 and Read returns nothing at once.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        CloseMaster();
        return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        ADD_FAILURE() << "ptsname_r: " << std::strerror(errno);
        CloseMaster();
        return;
    }
    slave_path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The fixture's own slave descriptor keeps the line up between the program's openings.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) ADD_FAILURE() << "open " << name << ": " << std::strerror(errno);
}

Pty::~Pty() {
    // The slave goes first, then the master.
    ReleaseSlave();
    CloseMaster();
}

void Pty::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void Pty::Fill() {
    ASSERT_TRUE(FillLine(slave_path_)) << slave_path_ << ": " << std::strerror(errno);
}

void Pty::ReleaseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

std::vector<uint8_t> Pty::Read(size_t count, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    std::vector<uint8_t> got;
    // With count SIZE_MAX the loop ends only at the deadline or a read error.
    while (master_ >= 0 && got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t buf[256];
        // Each read takes at most 256 bytes and never more than are still wanted.
        const size_t want = std::min(sizeof buf, count - got.size());
        const ssize_t n = ::read(master_, buf, want);
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;  // EIO: no slave open and nothing buffered
        }
    }
    return got;
}

std::vector<uint8_t> Pty::ReadUntilQuiet(std::chrono::milliseconds quiet) {
    std::vector<uint8_t> got;
    for (;;) {
        // Each pass collects everything for quiet ms; with quiet 50, reading stops at the first 50
        // ms window in which nothing arrived.
        auto more = Read(SIZE_MAX, quiet);
        if (more.empty()) return got;
        got.insert(got.end(), more.begin(), more.end());
    }
}

}  // namespace telvis::test
