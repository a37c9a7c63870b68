// The two ways a byte reaches the instrument: an exchange of the port control, and the raw
// device written one byte at a time. Both may fail with LinkError; the real ones sit on the
// serial device layer, the tests' fakes record.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace telvis {

class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
};

class RawDevice {
public:
    virtual ~RawDevice() = default;
    // Opens COMn for writing single bytes; throws LinkError for a port that cannot be opened,
    // including a number outside 1..4.
    virtual void Open(int port) = 0;
    virtual void Write(uint8_t byte) = 0;
    // Closing a device that is not open does nothing.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

}  // namespace telvis
