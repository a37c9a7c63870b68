// The trace for support: one line for every byte that reached the serial device, with the time,
// the way it went (an exchange of the port control, or a raw write), the port, the byte and what
// the instrument makes of it, decoded by the instrument's own command table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "link/port_control.h"
#include "protocol/command_decoder.h"

namespace telvis {

class Trace {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Takes one whole line, its line feed included; must not throw.
    using Writer = std::function<void(std::string_view)>;

    explicit Trace(std::ostream& out, Clock clock = &std::chrono::system_clock::now);
    explicit Trace(Writer write, Clock clock = &std::chrono::system_clock::now)
        : write_(std::move(write)), clock_(std::move(clock)) {}

    // "2026-12-13T21:40:01.123Z exchange COM1 91 sync EXT"; a level prefix reads
    // "graticule prefix, value follows" and its value byte "graticule 128". Each line is
    // flushed, so that the trace is whole up to the last byte even if the program dies. Never
    // throws: the byte has left, and a line that cannot be made is only left out.
    void Sent(const char* way, int port, uint8_t byte) noexcept;

private:
    Writer write_;
    Clock clock_;
    instrument::Decoder decoder_;
};

// The port control with each byte it put out written to a trace.
class TracingPortControl : public PortControl {
public:
    TracingPortControl(PortControl& inner, Trace& trace) : inner_(inner), trace_(trace) {}

    void SetCommPort(int port) override { inner_.SetCommPort(port); }
    void SetSettings(const std::string& settings) override { inner_.SetSettings(settings); }
    bool PortOpen() const override { return inner_.PortOpen(); }
    void SetPortOpen(bool open) override { inner_.SetPortOpen(open); }
    void Output(uint8_t byte) override;
    int CommPort() const override { return inner_.CommPort(); }
    bool Discarded() const override { return inner_.Discarded(); }
    bool Lost() const override { return inner_.Lost(); }
    DeviceRef DeviceOf(int port) const override { return inner_.DeviceOf(port); }
    bool Unchosen(int port) const override { return inner_.Unchosen(port); }

private:
    PortControl& inner_;
    Trace& trace_;
};

// The raw device with each byte it wrote written to a trace.
class TracingRawDevice : public RawDevice {
public:
    TracingRawDevice(RawDevice& inner, Trace& trace) : inner_(inner), trace_(trace) {}

    void Open(int port) override;
    void Write(uint8_t byte) override;
    void WaitTurn() noexcept override { inner_.WaitTurn(); }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    bool Discarded() const override { return inner_.Discarded(); }
    bool Lost() const override { return inner_.Lost(); }
    DeviceRef DeviceOf(int port) const override { return inner_.DeviceOf(port); }

private:
    RawDevice& inner_;
    Trace& trace_;
    int port_ = 0;
};

}  // namespace telvis
