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
#include <system_error>
#include <thread>

namespace telvis {

namespace {

using Clock = std::chrono::steady_clock;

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

// What the operator can do about a failure, in the network's terms: never a cable, never the
// serial devices of this computer.
struct Remedies {
    const NetAddress& a;

    std::string Where() const { return a.host + " port " + std::to_string(a.port); }
    std::string Errno(int err) const {
        switch (err) {
            case ECONNREFUSED:
                return "Nothing listens on " + Where() +
                       ", or a firewall refuses the connection. Check that the terminal server "
                       "is on and that this is the port set up for the instrument.";
            case EHOSTUNREACH:
            case ENETUNREACH:
            case EHOSTDOWN:
            case ENETDOWN:
            case EADDRNOTAVAIL:
                return a.host +
                       " cannot be reached from this computer: check the network "
                       "and the address.";
            case ETIMEDOUT:
                return Silent();
            case EACCES:
            case EPERM:
                return "The system refuses this connection (a local firewall rule?).";
            default:
                return Gone();
        }
    }
    std::string Silent() const {
        return a.host + " does not answer on port " + std::to_string(a.port) +
               ": it is off or unreachable, or a firewall drops the connection.";
    }
    std::string Gone() const {
        return "The connection to the terminal server was lost (the server was restarted, "
               "or the network dropped it). Repeat the command: the panel connects again.";
    }
    std::string NotRfc2217(bool answered) const {
        NetAddress raw = a;
        raw.protocol = NetAddress::Protocol::Tcp;
        return std::string(answered ? "The server refuses" : "The server does not answer") +
               " the COM-PORT-OPTION: its port is probably set up as raw TCP. Use " +
               raw.ToString() +
               " instead, with the server's port set to the instrument's line (9600 baud, 8N1).";
    }
    std::string Held(const std::string& said) const {
        return "The server closed the connection as soon as it was made" +
               (said.empty() ? std::string() : ", saying \"" + said + "\"") +
               ": its port is probably held by another client (a terminal server's port serves "
               "one at a time). Close the other program or panel, then repeat the command.";
    }
    std::string Flood() const {
        return "The server sends far more than the instrument's line could carry (the "
               "instrument sends nothing): check that " +
               Where() + " is the terminal server's port for the instrument.";
    }
};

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

// Throws std::system_error when the lookup's thread cannot be started.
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

void SetOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

// ---------------------------------------------------------------- failures

void NetSession::Fail(const std::string& what, LinkError::Kind kind, int err, std::string remedy) {
    Drop();
    throw LinkError(label_ + ": " + what, kind, err, device_, std::move(remedy));
}

void NetSession::FailErrno(const std::string& doing, int err) {
    Fail(doing + Describe(err), KindOf(err), err, Remedies{address_}.Errno(err));
}

void NetSession::FailHeard(Heard heard) {
    const Remedies remedies{address_};
    if (heard == Heard::Flood) {
        Fail("the server sends without end", LinkError::Kind::Other, 0, remedies.Flood());
    }
    const bool reset = heard == Heard::Failed && KindOf(heard_errno_) == LinkError::Kind::Gone;
    if (heard != Heard::Closed && !reset) FailErrno("", heard_errno_);
    const std::string& said =
        address_.protocol == NetAddress::Protocol::Rfc2217 ? telnet_.said() : said_;
    const std::string what =
        (reset ? Describe(heard_errno_) : std::string("the server closed the connection")) +
        (said.empty() ? std::string() : " (it said \"" + said + "\")");
    // Closed or reset before the connection carried a whole operation: the server turning us
    // away.
    if (!proven_) {
        Fail(what + " as soon as it was made", LinkError::Kind::InUse, reset ? heard_errno_ : 0,
             remedies.Held(said));
    }
    Fail(what, LinkError::Kind::Gone, reset ? heard_errno_ : 0, remedies.Gone());
}

void NetSession::Drop() noexcept {
    if (fd_ >= 0 && carried_) {
        try {
            lost_.insert(address_.ToString());
        } catch (...) {
            // No memory for the mark: the next connection is taken as in step, as before.
        }
    }
    carried_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    holder_ = nullptr;
}

// ---------------------------------------------------------------- taking and giving back

void NetSession::Take(const void* holder, const std::string& name, const std::string& address,
                      Pacing pacing) {
    if (fd_ >= 0 && holder_ != nullptr && holder_ != holder) {
        throw LinkError(
            name + " (" + address + "): in use (the panel's other path holds the connection)",
            LinkError::Kind::InUse, 0, address,
            "The panel is still sending on this connection; repeat the command when it is done.");
    }
    NetAddress parsed;
    try {
        parsed = ParseNetAddress(address);
    } catch (const std::invalid_argument& e) {
        throw LinkError(name + " (" + address + "): " + e.what(), LinkError::Kind::NoSuchDevice, 0,
                        address, "Correct the address in OPTIONS > SERIAL DEVICES...");
    }
    // Another address: the operator has chosen another port, and this one is done with.
    if (fd_ >= 0 && !(parsed == address_)) End();
    label_ = name + " (" + address + ")";
    device_ = address;
    address_ = parsed;
    holder_ = nullptr;
    const auto deadline = Clock::now() + LineDevice::kWriteBound;
    if (fd_ >= 0) {
        // Idle since the last operation: a server restarted meanwhile has closed or reset this
        // connection, and its bytes would be lost. Such a session is replaced, once, silently.
        const Heard heard = Listen();
        if (heard == Heard::Flood) FailHeard(heard);
        if (heard != Heard::Quiet) Drop();
    }
    if (fd_ < 0) {
        const auto start = Clock::now();
        Connect(deadline);
        if (address_.protocol == NetAddress::Protocol::Rfc2217) Negotiate(deadline);
        Settle(std::min(deadline, Clock::now() + kSettle + 2 * (Clock::now() - start)));
    }
    holder_ = holder;
    pacing_ = pacing;
}

void NetSession::GiveBack(const void* holder) noexcept {
    if (holder_ != holder) return;
    holder_ = nullptr;
    if (fd_ >= 0) proven_ = true;
}

// ---------------------------------------------------------------- connecting

void NetSession::Connect(Clock::time_point deadline) {
    std::shared_ptr<Lookup> lookup;
    try {
        lookup = Resolve(address_, deadline);
    } catch (const std::system_error& e) {  // no thread to be had (a process limit)
        Fail(std::string("cannot start the name lookup: ") + e.what(), LinkError::Kind::Other,
             e.code().value(),
             "The system refused a new thread (too many processes?). Close some programs, or "
             "give the terminal server's address as numbers.");
    }
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done) {
        Fail("no answer from the name server for \"" + address_.host + "\" within 2 s",
             LinkError::Kind::TimedOut, 0,
             "The name server did not answer: check the network, or give the terminal "
             "server's address as numbers.");
    }
    if (lookup->rc != 0) {
        const bool system = lookup->rc == EAI_SYSTEM;
        Fail("cannot find host \"" + address_.host +
                 "\": " + (system ? std::strerror(lookup->err) : ::gai_strerror(lookup->rc)),
             LinkError::Kind::NoSuchDevice, system ? lookup->err : 0,
             "The name " + address_.host +
                 " cannot be found: check its spelling, or give the terminal server's address "
                 "as numbers.");
    }
    int last_err = 0;
    for (const addrinfo* a = lookup->result; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last_err = errno;
            continue;
        }
        // The instrument answers nothing: a small receive buffer bounds what an unruly server
        // can park in the kernel for us.
        SetOption(fd, SOL_SOCKET, SO_RCVBUF, 16 * 1024);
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
            // One byte is one segment: a command must not wait for company.
            SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
            // The session idles between operations: keepalive probes show a path that has
            // vanished (a server switched off, a cable pulled) within about 11 s, and bytes
            // left unacknowledged for 10 s fail the connection instead of waiting for ever.
            SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
            SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 5);
            SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 2);
            SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
            SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 10000);
            fd_ = fd;
            ++connections_;
            proven_ = false;
            carried_ = false;
            allowance_ = kFloodBurst;
            allowance_at_ = Clock::now();
            pacer_.Reset();
            telnet_ = TelnetClient();
            said_.clear();
            out_.clear();
            return;
        }
        ::close(fd);
        last_err = err;
        if (err == ETIMEDOUT) break;  // the bound is spent
    }
    if (last_err == ETIMEDOUT) {
        Fail("connecting: no answer within 2 s (host down, or a firewall drops the connection)",
             LinkError::Kind::TimedOut, ETIMEDOUT, Remedies{address_}.Silent());
    }
    FailErrno("connecting: ", last_err);
}

void NetSession::Negotiate(Clock::time_point deadline) {
    out_ = telnet_.Greeting();
    Flush(deadline);
    while (telnet_.com_port() == TelnetClient::ComPort::Pending) {
        // Checked before waiting: poll() with no time left still reports what has arrived, and
        // a server that never stops sending would keep this loop going.
        const int left = MillisLeft(deadline);
        pollfd p{fd_, POLLIN, 0};
        const int ready = left == 0 ? 0 : ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) FailErrno("", errno);
        if (ready == 0) {
            Fail("no answer to the COM-PORT-OPTION within 2 s (not an RFC 2217 port?)",
                 LinkError::Kind::TimedOut, 0, Remedies{address_}.NotRfc2217(false));
        }
        Receive();
        Flush(deadline);
    }
    if (telnet_.com_port() == TelnetClient::ComPort::Refused) {
        Fail("the server refuses the COM-PORT-OPTION (not an RFC 2217 port?)",
             LinkError::Kind::NotSerial, 0, Remedies{address_}.NotRfc2217(true));
    }
    out_ = TelnetClient::LineSetup();
    Flush(deadline);
}

void NetSession::Settle(Clock::time_point until) {
    // A server whose port is taken accepts the connection, may say so, and closes it at once;
    // bytes written meanwhile would be lost without a word.
    for (;;) {
        const int left = MillisLeft(until);
        if (left == 0) return;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        Receive();
        Flush(until);
    }
}

// ---------------------------------------------------------------- reading and writing

NetSession::Heard NetSession::Listen() {
    uint8_t buf[4096];
    for (size_t taken = 0; taken < kReadPerCall;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return Heard::Closed;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Heard::Quiet;
            heard_errno_ = errno;
            return Heard::Failed;
        }
        taken += static_cast<size_t>(n);
        const auto now = Clock::now();
        allowance_ = std::min(
            kFloodBurst,
            allowance_ + kFloodRate * std::chrono::duration<double>(now - allowance_at_).count());
        allowance_at_ = now;
        allowance_ -= static_cast<double>(n);
        if (allowance_ < 0) return Heard::Flood;
        // The instrument answers nothing: only a Telnet server's own traffic is read, and
        // a raw server's first words are kept, as it may say why it turns us away.
        if (address_.protocol == NetAddress::Protocol::Rfc2217) {
            telnet_.Receive(buf, static_cast<size_t>(n), out_);
        } else {
            for (ssize_t i = 0; i < n && said_.size() < 80; ++i) {
                if (buf[i] >= 32 && buf[i] < 127) said_.push_back(static_cast<char>(buf[i]));
            }
        }
    }
    return Heard::Quiet;  // more may be waiting: the next call reads on
}

void NetSession::Receive() {
    const Heard heard = Listen();
    if (heard != Heard::Quiet) FailHeard(heard);
}

void NetSession::Flush(Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < out_.size()) {
        const ssize_t n =
            ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            heard_errno_ = errno;
            FailHeard(Heard::Failed);
        }
        // The server takes nothing just now: wait for room, reading what it says meanwhile
        // (a server that cannot send to us may stop reading).
        pollfd p{fd_, POLLOUT | POLLIN, 0};
        const int left = MillisLeft(deadline);
        if (left == 0) {
            // What is still queued is lost anyway: a reset frees the server's port at once
            // instead of leaving the connection to linger.
            linger off{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
            Fail("write timed out (the server takes no bytes)", LinkError::Kind::TimedOut, 0,
                 "The terminal server takes no bytes: its serial port may be stuck. Check the "
                 "server; the panel connects again at the next command.");
        }
        if (::poll(&p, 1, left) > 0 && (p.revents & POLLIN) != 0) Receive();
    }
    out_.clear();
}

void NetSession::Write(const void* holder, uint8_t byte) {
    if (!HeldBy(holder)) {
        throw LinkError(label_ + ": not open", LinkError::Kind::Other, 0, device_);
    }
    const auto deadline = Clock::now() + LineDevice::kWriteBound;
    // Whatever the server sent is read before each byte: a connection it has closed fails
    // here, and its receive buffer never fills.
    Receive();
    if (pacing_ == Pacing::Streamed) pacer_.WaitTurn();
    if (address_.protocol == NetAddress::Protocol::Rfc2217) {
        TelnetClient::AppendData(out_, byte);
    } else {
        out_.push_back(byte);
    }
    carried_ = true;  // from here on, part of the byte may be on its way
    Flush(deadline);
    pacer_.Sent();
    lost_.erase(address_.ToString());
}

void NetSession::WaitTurn(const void* holder) const noexcept {
    if (HeldBy(holder) && pacing_ == Pacing::Streamed) pacer_.WaitTurn();
}

// ---------------------------------------------------------------- the end of a session

void NetSession::End() noexcept {
    if (fd_ < 0) return;
    holder_ = nullptr;
    // A terminal server may throw away what its line has not sent yet when the connection ends
    // (ser2net does). Nothing tells us when the far line is done, so the clock does: the bytes
    // sent have their line time, plus a margin for the trip, before the connection is shut.
    const auto deadline = Clock::now() + LineDevice::kDrainBound;
    std::this_thread::sleep_until(std::min(deadline, pacer_.LineFreeAt() + kServerMargin));
    // Then the server is left to close its side, which it does once it has passed our bytes
    // on; reading meanwhile keeps our close from turning into a reset that would lose them.
    // Bounded in time and in bytes, whatever the server sends.
    // Given its time, nothing is lost: the connection ends in step.
    carried_ = false;
    ::shutdown(fd_, SHUT_WR);
    uint8_t buf[4096];
    for (size_t taken = 0; taken < 4 * kReadPerCall;) {
        const int left = MillisLeft(deadline);
        if (left == 0) break;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        if (n > 0) taken += static_cast<size_t>(n);
    }
    Drop();
}

}  // namespace telvis
