// Fills a terminal's output queue as a far end that stopped reading leaves it: a write then
// finds no room. Free of any test framework, so the benchmarks use it too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace telvis::test {

// False when the terminal cannot be opened. The line is left raw: any output translation
// would change the room left.
inline bool FillLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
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
    return true;
}

}  // namespace telvis::test
