#include "link/posix/net_device.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace telvis {

namespace {

using Clock = std::chrono::steady_clock;

// The time our bytes may take to reach the server's serial line, beyond their line time: the
// trip, and the server's opening of its port for a new connection (ser2net holds a raw
// connection's first bytes for about 10 ms until its port is open).
constexpr std::chrono::milliseconds kServerMargin{30};

std::string Describe(int err) {
    switch (err) {
        case ECONNREFUSED:
            return "connection refused (nothing listens on that port, or a firewall refuses it)";
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return std::string(std::strerror(err)) + " (the server dropped the connection)";
        default:
            return std::strerror(err);
    }
}

LinkError::Kind KindOf(int err) {
    switch (err) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case EADDRNOTAVAIL:
            return LinkError::Kind::NoSuchDevice;
        case EACCES:
        case EPERM:
            return LinkError::Kind::Permission;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return LinkError::Kind::Gone;
        case ETIMEDOUT:
            return LinkError::Kind::TimedOut;
        default:
            return LinkError::Kind::Other;
    }
}

// getaddrinfo() has no timeout of its own and a name server that does not answer holds it for
// many seconds, so a name is looked up on a thread of its own and waited for with a bound. A
// lookup that outlives the bound finishes on its thread and frees its own result.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    int rc = 0;
    int err = 0;
    addrinfo* result = nullptr;
    ~Lookup() {
        if (result != nullptr) ::freeaddrinfo(result);
    }
};

std::shared_ptr<Lookup> Resolve(const NetAddress& address, Clock::time_point deadline) {
    auto lookup = std::make_shared<Lookup>();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const std::string port = std::to_string(address.port);
    // An address given as numbers needs no name server: answered at once.
    if (::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &lookup->result) == 0) {
        lookup->done = true;
        return lookup;
    }
    lookup->result = nullptr;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    std::thread([lookup, hints, host = address.host, port] {
        addrinfo* result = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
        const int err = errno;
        std::lock_guard lock(lookup->mutex);
        lookup->rc = rc;
        lookup->err = err;
        lookup->result = rc == 0 ? result : nullptr;
        lookup->done = true;
        lookup->done_cv.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; });
    return lookup;
}

}  // namespace

void NetDevice::Fail(const std::string& what, LinkError::Kind kind, int err) {
    Drop();
    throw LinkError(label_ + ": " + what, kind, err, device_);
}

void NetDevice::FailErrno(const std::string& doing, int err) {
    Fail(doing + Describe(err), KindOf(err), err);
}

void NetDevice::Drop() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void NetDevice::Open(const std::string& name, const std::string& address, Pacing pacing) {
    Close();
    label_ = name + " (" + address + ")";
    device_ = address;
    try {
        address_ = ParseNetAddress(address);
    } catch (const std::invalid_argument& e) {
        Fail(e.what(), LinkError::Kind::NoSuchDevice);
    }
    pacing_ = pacing;
    stuck_ = false;
    pacer_.Reset();
    telnet_ = TelnetClient();
    out_.clear();
    const auto deadline = Clock::now() + kWriteBound;
    Connect(deadline);
    if (address_.protocol == NetAddress::Protocol::Rfc2217) Negotiate(deadline);
}

void NetDevice::Connect(Clock::time_point deadline) {
    const auto lookup = Resolve(address_, deadline);
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done) {
        Fail("no answer from the name server for \"" + address_.host + "\" within 2 s",
             LinkError::Kind::TimedOut);
    }
    if (lookup->rc != 0) {
        const bool system = lookup->rc == EAI_SYSTEM;
        Fail("cannot find host \"" + address_.host +
                 "\": " + (system ? std::strerror(lookup->err) : ::gai_strerror(lookup->rc)),
             LinkError::Kind::NoSuchDevice, system ? lookup->err : 0);
    }
    int last_err = 0;
    for (const addrinfo* a = lookup->result; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last_err = errno;
            continue;
        }
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int ready;
                do {
                    ready = ::poll(&p, 1, MillisLeft(deadline));
                } while (ready < 0 && errno == EINTR);
                socklen_t len = sizeof err;
                if (ready <= 0) {
                    err = ETIMEDOUT;
                } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                    err = errno;
                }
            }
        }
        if (err == 0) {
            int on = 1;
            // One byte is one segment: a command must not wait for company.
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fd_ = fd;
            return;
        }
        ::close(fd);
        last_err = err;
        if (err == ETIMEDOUT) break;  // the bound is spent
    }
    if (last_err == ETIMEDOUT) {
        Fail("connecting: no answer within 2 s (host down, or a firewall drops the connection)",
             LinkError::Kind::TimedOut, ETIMEDOUT);
    }
    FailErrno("connecting: ", last_err);
}

void NetDevice::Negotiate(Clock::time_point deadline) {
    out_ = telnet_.Greeting();
    Flush(deadline);
    while (telnet_.com_port() == TelnetClient::ComPort::Pending) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) FailErrno("", errno);
        if (ready == 0) {
            Fail("no answer to the COM-PORT-OPTION within 2 s (not an RFC 2217 port?)",
                 LinkError::Kind::TimedOut);
        }
        Receive();
        Flush(deadline);
    }
    if (telnet_.com_port() == TelnetClient::ComPort::Refused) {
        Fail("the server refuses the COM-PORT-OPTION (not an RFC 2217 port?)",
             LinkError::Kind::NotSerial);
    }
    out_ = TelnetClient::LineSetup();
    Flush(deadline);
}

void NetDevice::Receive() {
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            // The instrument answers nothing: only a Telnet server's own traffic is read.
            if (address_.protocol == NetAddress::Protocol::Rfc2217) {
                telnet_.Receive(buf, static_cast<size_t>(n), out_);
            }
            continue;
        }
        if (n == 0) {
            const std::string& said = telnet_.said();
            Fail("the server closed the connection" +
                     (said.empty() ? std::string() : " (it said \"" + said + "\")"),
                 LinkError::Kind::Gone);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        FailErrno("", errno);
    }
}

void NetDevice::Flush(Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < out_.size()) {
        const ssize_t n =
            ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) FailErrno("", errno);
        // The server takes nothing just now: wait for room, reading what it says meanwhile
        // (a server that cannot send to us may stop reading).
        pollfd p{fd_, POLLOUT | POLLIN, 0};
        const int left = MillisLeft(deadline);
        if (left == 0) {
            stuck_ = true;
            Fail("write timed out (the server takes no bytes)", LinkError::Kind::TimedOut);
        }
        if (::poll(&p, 1, left) > 0 && (p.revents & POLLIN) != 0) Receive();
    }
    out_.clear();
}

void NetDevice::Write(uint8_t byte) {
    if (fd_ < 0) throw LinkError(label_ + ": not open", LinkError::Kind::Other, 0, device_);
    const auto deadline = Clock::now() + kWriteBound;
    // Whatever the server sent is read before each byte: a connection it has closed fails
    // here, and its receive buffer never fills.
    Receive();
    if (pacing_ == Pacing::Streamed) pacer_.WaitTurn();
    if (address_.protocol == NetAddress::Protocol::Rfc2217) {
        TelnetClient::AppendData(out_, byte);
    } else {
        out_.push_back(byte);
    }
    Flush(deadline);
    pacer_.Sent();
}

void NetDevice::Close() noexcept {
    if (fd_ < 0) return;
    if (stuck_) {
        // The server takes nothing: what is still queued is lost anyway. A reset frees it at
        // once instead of leaving the connection to linger.
        linger off{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        Drop();
        return;
    }
    // A terminal server lets go of its serial port when the connection ends, and may throw
    // away what its line has not sent yet (ser2net does). Nothing tells us when the far line is
    // done, so the clock does: the bytes sent have had their line time, plus a margin for the
    // trip to the server, before we say we are done. A click costs 2 ms more, a full-state
    // transmission 23 ms, each with the margin on top.
    const auto deadline = Clock::now() + kDrainBound;
    std::this_thread::sleep_until(std::min(deadline, pacer_.LineFreeAt() + kServerMargin));
    // Then wait for the server to close its side: it has then passed our bytes on and let go
    // of its serial port, which the next operation's connection needs. Reading meanwhile keeps
    // our close from turning into a reset that would lose bytes.
    ::shutdown(fd_, SHUT_WR);
    uint8_t buf[512];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, MillisLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    Drop();
}

}  // namespace telvis
