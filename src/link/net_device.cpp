#include "link/net_device.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "link/net_socket.h"

namespace telvis {

namespace {

using Clock = std::chrono::steady_clock;

using netsock::Failure;

std::string Describe(int err) {
    switch (netsock::Classify(err)) {
        case Failure::Refused:
            return "connection refused (nothing listens on that port, or a firewall refuses it)";
        case Failure::Dropped:
            return netsock::Text(err) + " (the server dropped the connection)";
        default:
            return netsock::Text(err);
    }
}

LinkError::Kind KindOf(int err) {
    switch (netsock::Classify(err)) {
        case Failure::Refused:
        case Failure::Unreachable:
            return LinkError::Kind::NoSuchDevice;
        case Failure::Denied:
            return LinkError::Kind::Permission;
        case Failure::Dropped:
            return LinkError::Kind::Gone;
        case Failure::TimedOut:
            return LinkError::Kind::TimedOut;
        case Failure::Other:
            break;
    }
    return LinkError::Kind::Other;
}

// What the operator can do about a failure, in the network's terms: never a cable, never the
// serial devices of this computer.
struct Remedies {
    const NetAddress& a;

    std::string Where() const { return a.host + " port " + std::to_string(a.port); }
    std::string Errno(int err) const {
        switch (netsock::Classify(err)) {
            case Failure::Refused:
                return "Nothing listens on " + Where() +
                       ", or a firewall refuses the connection. Check that the terminal server "
                       "is on and that this is the port set up for the instrument.";
            case Failure::Unreachable:
                return a.host +
                       " cannot be reached from this computer: check the network "
                       "and the address.";
            case Failure::TimedOut:
                return Silent();
            case Failure::Denied:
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
        const int err = netsock::LastError();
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

// The lookup's failure in the system's words, and the error code to report with it (0 when the
// words are the resolver's own).
std::pair<std::string, int> LookupFailure(int rc, int err) {
#ifdef _WIN32
    (void)err;
    return {netsock::Text(rc), 0};
#else
    if (rc == EAI_SYSTEM) return {std::strerror(err), err};
    return {::gai_strerror(rc), 0};
#endif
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
    if (fd_ != netsock::kNone && carried_) {
        try {
            lost_.insert(address_.ToString());
        } catch (...) {
            // No memory for the mark: the next connection is taken as in step, as before.
        }
    }
    carried_ = false;
    if (fd_ != netsock::kNone) netsock::Close(fd_);
    fd_ = netsock::kNone;
    holder_ = nullptr;
}

// ---------------------------------------------------------------- taking and giving back

void NetSession::Take(const void* holder, const std::string& name, const std::string& address,
                      Pacing pacing) {
    if (fd_ != netsock::kNone && holder_ != nullptr && holder_ != holder) {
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
    if (fd_ != netsock::kNone && !(parsed == address_)) End();
    label_ = name + " (" + address + ")";
    device_ = address;
    address_ = parsed;
    holder_ = nullptr;
    const auto deadline = Clock::now() + LineDevice::kWriteBound;
    if (fd_ != netsock::kNone) {
        // Idle since the last operation: a server restarted meanwhile has closed or reset this
        // connection, and its bytes would be lost. Such a session is replaced, once, silently.
        const Heard heard = Listen();
        if (heard == Heard::Flood) FailHeard(heard);
        if (heard != Heard::Quiet) Drop();
    }
    if (fd_ == netsock::kNone) {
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
    if (fd_ != netsock::kNone) proven_ = true;
}

// ---------------------------------------------------------------- connecting

void NetSession::Connect(Clock::time_point deadline) {
    if (const int err = netsock::Startup(); err != 0) FailErrno("", err);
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
        const auto [why, code] = LookupFailure(lookup->rc, lookup->err);
        Fail("cannot find host \"" + address_.host + "\": " + why, LinkError::Kind::NoSuchDevice,
             code,
             "The name " + address_.host +
                 " cannot be found: check its spelling, or give the terminal server's address "
                 "as numbers.");
    }
    int last_err = 0;
    for (const addrinfo* a = lookup->result; a != nullptr; a = a->ai_next) {
        const netsock::Socket fd = netsock::Open(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd == netsock::kNone) {
            last_err = netsock::LastError();
            continue;
        }
        // The instrument answers nothing: a small receive buffer bounds what an unruly server
        // can park in the kernel for us.
        netsock::SetOption(fd, SOL_SOCKET, SO_RCVBUF, 16 * 1024);
        const int err = netsock::Connect(fd, a->ai_addr, a->ai_addrlen, MillisLeft(deadline));
        if (err == 0) {
            // One byte is one segment: a command must not wait for company. The session idles
            // between operations: a path that has vanished shows within seconds.
            netsock::WatchConnection(fd);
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
        netsock::Close(fd);
        last_err = err;
        if (err == netsock::TimedOutError()) break;  // the bound is spent
    }
    if (last_err == netsock::TimedOutError()) {
        Fail("connecting: no answer within 2 s (host down, or a firewall drops the connection)",
             LinkError::Kind::TimedOut, last_err, Remedies{address_}.Silent());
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
        const int ready = left == 0 ? 0 : netsock::Wait(fd_, netsock::kReadable, left);
        const int err = ready < 0 ? netsock::LastError() : 0;
        if (ready < 0 && netsock::Interrupted(err)) continue;
        if (ready < 0) FailErrno("", err);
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
        const int ready = netsock::Wait(fd_, netsock::kReadable, left);
        if (ready < 0 && netsock::Interrupted(netsock::LastError())) continue;
        if (ready <= 0) return;
        Receive();
        Flush(until);
    }
}

// ---------------------------------------------------------------- reading and writing

NetSession::Heard NetSession::Listen() {
    uint8_t buf[4096];
    for (size_t taken = 0; taken < kReadPerCall;) {
        const long n = netsock::Receive(fd_, buf, sizeof buf);
        if (n == 0) return Heard::Closed;
        if (n < 0) {
            const int err = netsock::LastError();
            if (netsock::Interrupted(err)) continue;
            if (netsock::WouldBlock(err)) return Heard::Quiet;
            heard_errno_ = err;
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
            for (long i = 0; i < n && said_.size() < 80; ++i) {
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
        const long n = netsock::Send(fd_, out_.data() + sent, out_.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int err = netsock::LastError();
        if (netsock::Interrupted(err)) continue;
        if (!netsock::WouldBlock(err)) {
            heard_errno_ = err;
            FailHeard(Heard::Failed);
        }
        // The server takes nothing just now: wait for room, reading what it says meanwhile
        // (a server that cannot send to us may stop reading).
        const int left = MillisLeft(deadline);
        if (left == 0) {
            // What is still queued is lost anyway: a reset frees the server's port at once
            // instead of leaving the connection to linger.
            netsock::ResetOnClose(fd_);
            Fail("write timed out (the server takes no bytes)", LinkError::Kind::TimedOut, 0,
                 "The terminal server takes no bytes: its serial port may be stuck. Check the "
                 "server; the panel connects again at the next command.");
        }
        const int ready = netsock::Wait(fd_, netsock::kReadable | netsock::kWritable, left);
        if (ready > 0 && (ready & netsock::kReadable) != 0) Receive();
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
    if (fd_ == netsock::kNone) return;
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
    netsock::ShutdownWrite(fd_);
    uint8_t buf[4096];
    for (size_t taken = 0; taken < 4 * kReadPerCall;) {
        const int left = MillisLeft(deadline);
        if (left == 0) break;
        const int ready = netsock::Wait(fd_, netsock::kReadable, left);
        if (ready < 0 && netsock::Interrupted(netsock::LastError())) continue;
        if (ready <= 0) break;
        const long n = netsock::Receive(fd_, buf, sizeof buf);
        if (n < 0) {
            const int err = netsock::LastError();
            if (!netsock::Interrupted(err) && !netsock::WouldBlock(err)) break;
        }
        if (n == 0) break;
        if (n > 0) taken += static_cast<size_t>(n);
    }
    Drop();
}

}  // namespace telvis
