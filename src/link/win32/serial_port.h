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

#include "link/device_port.h"
#include "link/line_timing.h"
#include "link/port_control.h"
#include "link/port_device.h"
#include "link/port_map.h"

namespace telvis {

// The calls a port is driven with: Windows' own, or a test's stand-ins for what a
// pseudo-terminal under Wine cannot show (a driver's queue, the order of the last calls).
struct CommCalls {
    HANDLE(WINAPI* create)
    (LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = &::CreateFileW;
    DWORD(WINAPI* file_type)(HANDLE) = &::GetFileType;
    BOOL(WINAPI* get_state)(HANDLE, LPDCB) = &::GetCommState;
    BOOL(WINAPI* set_state)(HANDLE, LPDCB) = &::SetCommState;
    BOOL(WINAPI* set_timeouts)(HANDLE, LPCOMMTIMEOUTS) = &::SetCommTimeouts;
    BOOL(WINAPI* write)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = &::WriteFile;
    BOOL(WINAPI* clear_error)(HANDLE, LPDWORD, LPCOMSTAT) = &::ClearCommError;
    BOOL(WINAPI* purge)(HANDLE, DWORD) = &::PurgeComm;
    BOOL(WINAPI* flush)(HANDLE) = &::FlushFileBuffers;
    BOOL(WINAPI* close)(HANDLE) = &::CloseHandle;
};

// One serial port opened for one operation. kWriteBound: how long one byte may wait for the
// line. Closing waits for the queued bytes' line time plus kDrainBound, and throws away what is
// left once the queue has not moved for kDrainBound (at once after a write that timed out, when
// the queue still holds bytes); what did go is waited out of the port before its own settings
// come back. Streamed pacing (a held arrow): a byte is written only when the driver holds at
// most one byte and the previous byte has had time to start on the line.
class Win32SerialDevice {
public:
    static constexpr std::chrono::milliseconds kWriteBound{2000};
    static constexpr std::chrono::milliseconds kDrainBound{1000};
    enum class Pacing { Queued, Streamed };

    explicit Win32SerialDevice(const CommCalls& calls = CommCalls{}) : calls_(calls) {}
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
    // A serial port loses nothing unseen: what it could not send, Discarded tells.
    bool Lost() const { return false; }
    // The bytes the driver still holds; -1 when it cannot say or the port is closed.
    long Queued() const noexcept;

private:
    using Clock = std::chrono::steady_clock;
    [[noreturn]] void Fail(const std::string& what, LinkError::Kind kind, DWORD error) const;
    [[noreturn]] void FailWith(DWORD error) const;
    [[noreturn]] void TimedOut();
    bool WaitForLine(Clock::time_point deadline) noexcept;
    bool Drain() noexcept;

    CommCalls calls_;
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

// A port's device: a serial port, or a terminal server's port on the network (tcp://,
// rfc2217://). The port control and the raw device of one program are given the same network
// session, as a terminal server serves one client per port.
using Win32PortDevice = PortDeviceOf<Win32SerialDevice>;
using Win32PortControl = DevicePortControl<Win32PortDevice>;
using Win32RawDevice = DeviceRawDevice<Win32PortDevice>;

}  // namespace telvis
