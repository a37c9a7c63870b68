// The port control and the raw device on Windows' serial ports: COMn stands for the port the
// PortMap gives it ("COM5", a USB adapter's), opened as \\.\COM5 for one exchange or one held
// arrow, as on any other system. The port is opened for reading and writing (line settings
// cannot be given to a handle opened for writing only), held by this program alone while open,
// run at 9600 8N1 with DTR on, RTS off and no handshaking through its DCB, and every write is
// bounded by the port's write time-out. The port's own settings are given back at closing.
// Every failure is a LinkError whose message names the port and gives Windows' own reason.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "link/line_timing.h"
#include "link/port_control.h"
#include "link/port_map.h"

namespace telvis {

// One serial port opened for one operation. kWriteBound: how long one byte may wait for the
// line. Closing waits for the queued bytes' line time plus kDrainBound, and throws away what is
// left once the queue has not moved for kDrainBound. Streamed pacing (a held arrow): a byte is
// written only when the driver holds at most one byte and the previous byte has had time to
// start on the line.
class Win32SerialDevice {
public:
    static constexpr std::chrono::milliseconds kWriteBound{2000};
    static constexpr std::chrono::milliseconds kDrainBound{1000};
    enum class Pacing { Queued, Streamed };

    Win32SerialDevice() = default;
    ~Win32SerialDevice() { Close(); }
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    // `name` is the port's name in the panel ("COM1"), `device` Windows' port ("COM5" or
    // "\\.\COM5"). Throws LinkError; on failure the port stays closed.
    void Open(const std::string& name, const std::string& device, Pacing pacing = Pacing::Queued);
    void Write(uint8_t byte);
    void WaitTurn() noexcept;
    void Close() noexcept;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Discarded() const { return discarded_; }
    // The bytes the driver still holds; -1 when it cannot say or the port is closed.
    long Queued() const noexcept;

private:
    using Clock = std::chrono::steady_clock;
    [[noreturn]] void Fail(const std::string& what, LinkError::Kind kind, DWORD error) const;
    [[noreturn]] void FailWith(DWORD error) const;
    [[noreturn]] void TimedOut();
    bool WaitForLine(Clock::time_point deadline) noexcept;
    bool Drain() noexcept;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DCB own_{};
    bool changed_ = false;
    Pacing pacing_ = Pacing::Queued;
    bool stuck_ = false;
    bool discarded_ = false;
    bool turn_missed_ = false;
    LinePacer pacer_;
    bool fine_timer_ = false;  // timeBeginPeriod(1) holds, for a stream
    std::string label_;        // "COM1 (COM5)"
    std::string device_;
};

// Windows' path of a port: "\\.\COM5" for "COM5" (the form every port number takes, COM10 and
// above included); a path already in that form as it is.
std::wstring PortPath(const std::string& device);

// The device the map gives COMn now; an empty one for a port outside 1..4.
DeviceRef Win32DeviceIn(const PortMap& map, int port);

class Win32PortControl : public PortControl {
public:
    explicit Win32PortControl(const PortMap& map) : map_(map) {}
    void SetCommPort(int port) override;
    void SetSettings(const std::string& settings) override;
    bool PortOpen() const override { return device_.IsOpen(); }
    void SetPortOpen(bool open) override;
    void Output(uint8_t byte) override;
    int CommPort() const override { return port_; }
    bool Discarded() const override { return device_.Discarded(); }
    DeviceRef DeviceOf(int port) const override { return Win32DeviceIn(map_, port); }
    bool Unchosen(int port) const override;

private:
    const PortMap& map_;
    Win32SerialDevice device_;
    int port_ = 1;
    std::string settings_ = "9600,n,8,1";
};

class Win32RawDevice : public RawDevice {
public:
    explicit Win32RawDevice(const PortMap& map) : map_(map) {}
    void Open(int port) override;
    void Write(uint8_t byte) override;
    void WaitTurn() noexcept override { device_.WaitTurn(); }
    void Close() override { device_.Close(); }
    bool IsOpen() const override { return device_.IsOpen(); }
    bool Discarded() const override { return device_.Discarded(); }
    DeviceRef DeviceOf(int port) const override { return Win32DeviceIn(map_, port); }

private:
    const PortMap& map_;
    Win32SerialDevice device_;
    int port_ = 1;
};

}  // namespace telvis
