// A small TCP forwarder on loopback that counts the connections made through it: put between
// the panel and a terminal server, it shows how many connections a session took. Every
// connection accepted is joined to a new one to the server's port and the bytes are passed
// both ways until either side closes. Free of any test framework, so the benchmarks use it too.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace telvis::test {

class Forwarder {
public:
    explicit Forwarder(int server_port)
        : server_port_(server_port), listener_(ListenOnLoopback(port_)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Forwarder() {
        stop_ = true;
        thread_.join();
        for (const Pair& p : pairs_) {
            ::close(p.client);
            ::close(p.server);
        }
        ::close(listener_);
    }
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    int port() const { return port_; }  // 0 when it could not listen
    int connections() const { return connections_; }

private:
    struct Pair {
        int client, server;
    };

    // Passes what one side has to the other; false when the pair is done.
    static bool Pass(int from, int to) {
        char buf[4096];
        const ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        return ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }

    void Run() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            std::vector<Pair> kept;
            for (size_t i = 0; i < pairs_.size(); ++i) {
                const Pair& p = pairs_[i];
                bool alive = true;
                if (fds[1 + 2 * i].revents != 0) alive = Pass(p.client, p.server);
                if (alive && fds[2 + 2 * i].revents != 0) alive = Pass(p.server, p.client);
                if (alive) {
                    kept.push_back(p);
                } else {
                    ::close(p.client);
                    ::close(p.server);
                }
            }
            pairs_ = std::move(kept);
            if (fds[0].revents & POLLIN) Accept();
        }
    }

    void Accept() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        ++connections_;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = LoopbackAddress(server_port_);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        pairs_.push_back({client, server});
    }

    int server_port_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::vector<Pair> pairs_;
    std::thread thread_;
};

}  // namespace telvis::test
