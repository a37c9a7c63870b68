// Loopback ports for tests and benchmarks that start a server of their own. Free of any test
// framework, so the benchmarks use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "link/line_timing.h"

namespace telvis::test {

inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A socket listening on 127.0.0.1, on a port of the system's choice, given in `port` (0 when it
// could not listen).
inline int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(0);
    socklen_t len = sizeof a;
    port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    return fd;
}

// A TCP port on 127.0.0.1 that nothing listened on a moment ago; 0 when none could be had.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// Waits, with a bound, until something listens on 127.0.0.1:port. Looked up in the kernel's
// table of sockets rather than by connecting: a connection to a terminal server opens its
// serial port.
inline bool WaitForListener(int port, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state;
            fields >> slot >> address >> remote >> state;
            if (address == local && state == "0A") return true;  // LISTEN
        }
        if (MillisLeft(deadline) == 0) return false;
        ::poll(nullptr, 0, 5);  // the table has no change notification: look again shortly
    }
}

}  // namespace telvis::test
