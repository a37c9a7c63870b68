// A hostile terminal server on loopback that sends without end: for each connection it reads
// the client's Telnet greeting (for the Telnet kinds), sends a first part, then sends one unit
// again and again, as fast as the connection takes it, until the client goes (or the server is
// destroyed). It counts connections and what the client sent. Free of any test framework, so
// the benchmarks use it too.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace telvis::test {

struct Flood {
    const char* what;
    bool telnet;                 // rfc2217://, else tcp://
    std::vector<uint8_t> first;  // sent once (after the greeting, for Telnet)
    std::vector<uint8_t> unit;   // then sent without end; none: a quiet server that only reads
};

// The floods a server may throw at the panel: an endless subnegotiation, IAC NOP, IAC DO (one
// option, and every option), raw data during a hold, and data once the option is accepted.
inline std::vector<Flood> Floods() {
    std::vector<uint8_t> every;
    for (int o = 0; o < 256; ++o) {
        every.insert(every.end(), {255, 253, uint8_t(o), 255, 251, uint8_t(o)});
    }
    return {
        {"endless subnegotiation", true, {255, 250, 44}, std::vector<uint8_t>(4096, 7)},
        {"IAC NOP", true, {}, {255, 241}},
        {"IAC DO", true, {}, {255, 253, 24}},
        {"IAC DO/WILL, every option", true, {}, every},
        {"raw data", false, {}, std::vector<uint8_t>(4096, 'x')},
        {"data after the option", true, {255, 253, 44}, std::vector<uint8_t>(4096, 'x')},
    };
}

class FloodServer {
public:
    explicit FloodServer(Flood flood)
        : flood_(std::move(flood)), listener_(ListenOnLoopback(port_)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~FloodServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    FloodServer(const FloodServer&) = delete;
    FloodServer& operator=(const FloodServer&) = delete;

    std::string Address() const {
        return std::string(flood_.telnet ? "rfc2217" : "tcp") +
               "://127.0.0.1:" + std::to_string(port_);
    }
    int port() const { return port_; }
    std::atomic<int> connections{0};  // accepted
    std::atomic<int> ended{0};        // of them, ended by the client
    std::atomic<long> sent{0};        // bytes the flood sent
    std::atomic<long> answered{0};    // bytes the client sent

private:
    void Run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) continue;
            ++connections;
            Serve(fd);
            ::close(fd);
        }
    }

    // Reads what the client sent; false once it has gone.
    bool Drain(int fd) {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                answered += n;
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }

    void Serve(int fd) {
        if (flood_.telnet) {  // the greeting first, within a bound
            for (int i = 0; i < 200 && answered < 9 && !stop_; ++i) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 10);
                if (!Drain(fd)) break;
            }
        }
        std::vector<uint8_t> out = flood_.first;
        size_t at = 0;
        while (!stop_ && out.empty() && flood_.unit.empty()) {  // quiet
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            if (!Drain(fd)) break;
        }
        while (!stop_ && !flood_.unit.empty()) {
            if (at == out.size()) {
                out = flood_.unit;
                at = 0;
            }
            const ssize_t n = ::send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<size_t>(n);
                sent += n;
            } else if (errno != EAGAIN && errno != EINTR) {
                break;
            } else {
                pollfd p{fd, POLLOUT | POLLIN, 0};
                ::poll(&p, 1, 10);
            }
            if (!Drain(fd)) break;
        }
        if (!stop_) ++ended;
    }

    Flood flood_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace telvis::test
