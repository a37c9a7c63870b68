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

namespace telvis::test {

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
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
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) ADD_FAILURE() << "open " << name << ": " << std::strerror(errno);
}

Pty::~Pty() {
    ReleaseSlave();
    CloseMaster();
}

void Pty::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void Pty::Fill() {
    const int fd = ::open(slave_path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &t);
    // The kernel moves bytes on to the master's side in the background, making room again
    // after a while: fill until the line stays full.
    const std::vector<uint8_t> chunk(4096, 0x55);
    for (int round = 0; round < 100; ++round) {
        for (size_t size : {chunk.size(), size_t{1}}) {
            while (::write(fd, chunk.data(), size) > 0) {
            }
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) break;
    }
    ::close(fd);
}

void Pty::ReleaseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

std::vector<uint8_t> Pty::Read(size_t count, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    std::vector<uint8_t> got;
    while (master_ >= 0 && got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t buf[256];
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
        auto more = Read(SIZE_MAX, quiet);
        if (more.empty()) return got;
        got.insert(got.end(), more.begin(), more.end());
    }
}

}  // namespace telvis::test
