// The two ways a byte reaches the instrument: an exchange of the port control, and the raw
// device written one byte at a time. Both may fail with LinkError; the real ones sit on the
// serial device layer, the tests' fakes record.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace telvis {

// The device a port stands for, and which of that port's mappings it was reached by: `mapping`
// changes whenever the port is pointed at another device. What the panel owes a device's line
// is kept for that device, and is void once the port it was owed through points elsewhere.
struct DeviceRef {
    std::string device;  // a path or a network address; empty for a port that stands for nothing
    uint64_t mapping = 0;
    bool operator==(const DeviceRef&) const = default;
};

// A send that failed, with what the system said about it, so that a report can name the cause
// and its remedy.
class LinkError : public std::runtime_error {
public:
    enum class Kind {
        Other,
        NoSuchDevice,  // no such file or device behind the port; on the network: no such host,
                       // connection refused, host or network unreachable
        Permission,    // the user may not open the device
        InUse,         // held by another user of the port; a terminal server that turns a
                       // fresh connection away
        NotSerial,     // the path is not a serial device; a server's port is not RFC 2217
        Gone,          // the device went away while in use (unplugged: EIO, ENXIO, ENODEV),
                       // or the terminal server closed or reset the connection
        TimedOut,      // the line took no bytes within the write bound; a host, a name
                       // server or a Telnet negotiation gave no answer within the bound
        BadPort,       // a port number outside COM1..COM4
        Unchosen,      // nobody chose the device behind the port: nothing goes to it
    };

    // `remedy`: what the operator can do, where the layer that failed knows it better than the
    // kind says (a terminal server's port); empty for the usual advice of the kind.
    explicit LinkError(const std::string& what, Kind kind = Kind::Other, int error = 0,
                       std::string device = {}, std::string remedy = {})
        : std::runtime_error(what),
          kind_(kind),
          error_(error),
          device_(std::move(device)),
          remedy_(std::move(remedy)) {}

    Kind kind() const { return kind_; }
    int error() const { return error_; }  // the errno behind it, 0 when none
    const std::string& device() const { return device_; }
    const std::string& remedy() const { return remedy_; }

private:
    Kind kind_;
    int error_;
    std::string device_;
    std::string remedy_;
};

class PortControl {
public:
    virtual ~PortControl() = default;
    // Port numbers 1..4 name COM1..COM4. Throws for another number or while the port is open.
    virtual void SetCommPort(int port) = 0;
    // "9600,N,8,1"; the case of the parity letter does not matter.
    virtual void SetSettings(const std::string& settings) = 0;
    virtual bool PortOpen() const = 0;
    // Opening fails when the port is absent, in use or not a valid number; closing frees it.
    virtual void SetPortOpen(bool open) = 0;
    // Exactly this byte goes out, after the bytes of earlier calls of the same exchange.
    virtual void Output(uint8_t byte) = 0;
    // The port number of the last SetCommPort (1 until the first).
    virtual int CommPort() const = 0;
    // Whether the last closing threw away bytes that had not left yet (a stuck line's queue
    // flushed): those bytes never reached the instrument.
    virtual bool Discarded() const { return false; }
    // Whether the device now open (or last failed) is one whose far line may have lost bytes
    // the program wrote to it without a word since they were written: a terminal server's port
    // whose connection was dropped, on the panel's failure or the server's, until a byte has
    // gone on a new connection. Where a level's value stands on that line is then unknown.
    virtual bool Lost() const { return false; }
    // The device behind COMn now; for a fake, the port's own name.
    virtual DeviceRef DeviceOf(int port) const { return {"COM" + std::to_string(port), 0}; }
    // Whether nobody has chosen the device behind port 1..4 yet: opening it fails with
    // LinkError::Kind::Unchosen, on this control and on the raw device alike. False for a
    // number outside 1..4, whose opening fails for that reason.
    virtual bool Unchosen(int /*port*/) const { return false; }
};

class RawDevice {
public:
    virtual ~RawDevice() = default;
    // Opens COMn (a serial device, or a connection to a terminal server) for writing single
    // bytes; throws LinkError for a port that cannot be opened,
    // including a number outside 1..4.
    virtual void Open(int port) = 0;
    virtual void Write(uint8_t byte) = 0;
    // Sleeps until the line has room for the next byte, the wait Write makes before writing,
    // so that what decides on the next byte decides as late as it can. Never throws, never
    // waits longer than Write would (a line that takes nothing fails at the next Write); does
    // nothing on a device that does not pace or is not open.
    virtual void WaitTurn() noexcept {}
    // Closing a device that is not open does nothing.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // As PortControl's.
    virtual bool Discarded() const { return false; }
    virtual bool Lost() const { return false; }
    virtual DeviceRef DeviceOf(int port) const { return {"COM" + std::to_string(port), 0}; }
};

}  // namespace telvis
