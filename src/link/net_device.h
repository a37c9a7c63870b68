// A terminal server's serial port reached over TCP: "tcp://HOST:PORT" carries the bytes as they
// are, "rfc2217://HOST:PORT" speaks Telnet with the COM-PORT-OPTION and sets the far port to the
// instrument's line once per connection.
//
// A terminal server serves one client per port, and a new connection costs the server the
// opening of its serial port (ser2net holds the first bytes about 10 ms for it, and drops what
// its line has not sent when a connection ends). So a network port is one session for the
// whole run: the first operation connects, later operations and both of the panel's paths (the
// port control and the raw device) take the same connection and give it back, and it ends when
// the program ends, when an operation goes to another port, or when it fails. Taking an idle
// session first reads what the server sent meanwhile; a session the server has closed or reset
// is replaced by one new connection, silently. Nothing is ever reconnected in the middle of an
// operation: from Take to GiveBack the bytes go on one connection or the operation fails.
//
// Nothing a server sends can hold the panel: every read is bounded by the operation's deadline
// and by a byte budget per call, a server that sends faster than any serial line could carry
// fails the operation, and each Telnet option is answered once.
//
// The same on every system: the sockets are reached through net_socket.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/line_device.h"
#include "link/line_timing.h"
#include "link/net_address.h"
#include "link/net_socket.h"
#include "link/port_control.h"
#include "link/telnet.h"

namespace telvis {

class NetSession {
public:
    using Clock = std::chrono::steady_clock;
    using Pacing = LineDevice::Pacing;

    // What one read may take from the server.
    static constexpr size_t kReadPerCall = 16 * 1024;
    // What a server may send unasked: a burst, then four times what a 9600-baud line carries.
    // A terminal server passes its line's bytes; one that sends more is not one.
    static constexpr double kFloodBurst = 64 * 1024;
    static constexpr double kFloodRate = 4 * 960;
    // How long a fresh connection is watched for the server turning it away (a port already
    // held by another client), beyond twice the time the connection took.
    static constexpr std::chrono::milliseconds kSettle{100};
    // At the end of a session the last bytes are given their line time and this, for the trip
    // and the server's own buffers, before the connection is shut.
    static constexpr std::chrono::milliseconds kServerMargin{30};

    NetSession() = default;
    ~NetSession() { End(); }
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    // Takes the session for one operation of `holder` ("COM1" its port's name) on `address`:
    // connects when there is no connection, or ends one to another address first; replaces an
    // idle connection the server has closed, once. Throws LinkError (InUse while the other
    // path holds it). Bounded by LineDevice::kWriteBound.
    void Take(const void* holder, const std::string& name, const std::string& address,
              Pacing pacing);
    // One byte on the connection, bounded by kWriteBound; a failure drops the connection.
    void Write(const void* holder, uint8_t byte);
    // Write's pacing wait alone, for the holder of a streamed session; otherwise nothing.
    void WaitTurn(const void* holder) const noexcept;
    // The operation is over; the connection stays for the next one.
    void GiveBack(const void* holder) noexcept;
    // Ends the connection after the far line's time of the last bytes; at most
    // LineDevice::kDrainBound, whatever the server does.
    void End() noexcept;

    bool HeldBy(const void* holder) const { return fd_ != netsock::kNone && holder_ == holder; }
    bool connected() const { return fd_ != netsock::kNone; }
    bool held() const { return fd_ != netsock::kNone && holder_ != nullptr; }
    // Connections made so far. An open device whose connections() has not changed since a byte
    // went is writing on the same connection as that byte.
    uint64_t connections() const { return connections_; }
    // Whether a connection to the current address that had carried bytes was dropped (on a
    // failure, or found closed or reset by the server) and no byte has gone on a new one since.
    // The server may have thrown away what it had not passed to its line yet, so the far line
    // may have stopped anywhere, between a level's prefix and its value among other places.
    bool Lost() const { return lost_.count(address_.ToString()) > 0; }

private:
    enum class Heard { Quiet, Closed, Failed, Flood };

    [[noreturn]] void Fail(const std::string& what, LinkError::Kind kind, int err = 0,
                           std::string remedy = {});
    [[noreturn]] void FailErrno(const std::string& doing, int err);
    [[noreturn]] void FailHeard(Heard heard);
    void Connect(Clock::time_point deadline);
    void Negotiate(Clock::time_point deadline);
    // Watches a fresh connection for the server turning it away.
    void Settle(Clock::time_point until);
    // Reads at most kReadPerCall of what has arrived, answers the negotiation, drops the rest.
    Heard Listen();
    void Receive();  // Listen(), failing the operation on anything but Quiet
    // Sends out_ in full by the deadline, reading what arrives meanwhile.
    void Flush(Clock::time_point deadline);
    // Closes the connection at once; one that had carried bytes is counted as lost.
    void Drop() noexcept;

    netsock::Socket fd_ = netsock::kNone;
    int heard_errno_ = 0;
    const void* holder_ = nullptr;
    NetAddress address_;
    Pacing pacing_ = Pacing::Queued;
    // The connection has carried a whole operation. Until then a close or a reset is the server
    // turning us away: under load its refusal may come after our first bytes went.
    bool proven_ = false;
    uint64_t connections_ = 0;
    bool carried_ = false;        // the connection has carried a byte of the panel's
    std::set<std::string> lost_;  // the addresses whose last connection was lost
    double allowance_ = kFloodBurst;
    Clock::time_point allowance_at_{};
    LinePacer pacer_;
    TelnetClient telnet_;
    std::vector<uint8_t> out_;  // what is still to be sent
    std::string said_;          // a raw server's first printable text, at most 80 characters
    std::string label_;         // "COM1 (tcp://host:4001)"
    std::string device_;
};

// One path's view of the network session: opening takes it, closing gives it back. The port
// control and the raw device of one program hold two of these on one NetSession.
class NetDevice final : public LineDevice {
public:
    explicit NetDevice(std::shared_ptr<NetSession> session = std::make_shared<NetSession>())
        : session_(std::move(session)) {}
    ~NetDevice() override { Close(); }
    NetDevice(const NetDevice&) = delete;
    NetDevice& operator=(const NetDevice&) = delete;

    // `address` as ParseNetAddress takes it; a malformed one fails as NoSuchDevice.
    void Open(const std::string& name, const std::string& address,
              Pacing pacing = Pacing::Queued) override {
        Close();
        session_->Take(this, name, address, pacing);
    }
    void Write(uint8_t byte) override { session_->Write(this, byte); }
    void WaitTurn() noexcept override { session_->WaitTurn(this); }
    void Close() noexcept override { session_->GiveBack(this); }
    bool IsOpen() const override { return session_->HeldBy(this); }
    bool Lost() const override { return session_->Lost(); }
    NetSession& session() const { return *session_; }

private:
    std::shared_ptr<NetSession> session_;
};

}  // namespace telvis
