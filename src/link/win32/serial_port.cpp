#include "link/win32/serial_port.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "files/win32/windows_reason.h"

// After windows.h.
#include <mmsystem.h>

namespace telvis {

namespace {

using Clock = std::chrono::steady_clock;

LinkError::Kind KindOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_NAME:
            return LinkError::Kind::NoSuchDevice;
        case ERROR_ACCESS_DENIED:  // what Windows says of a port another program holds
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return LinkError::Kind::InUse;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            return LinkError::Kind::NotSerial;
        case ERROR_GEN_FAILURE:  // a USB adapter pulled out while open
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_BAD_COMMAND:
        case ERROR_OPERATION_ABORTED:
            return LinkError::Kind::Gone;
        case ERROR_TIMEOUT:
        case ERROR_SEM_TIMEOUT:
            return LinkError::Kind::TimedOut;
        default:
            return LinkError::Kind::Other;
    }
}

}  // namespace

std::wstring PortPath(const std::string& device) {
    const std::wstring wide = files::Wide(device);
    if (wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    return L"\\\\.\\" + wide;
}

void Win32SerialDevice::Fail(const std::string& what, LinkError::Kind kind, DWORD error) const {
    throw LinkError(label_ + ": " + what, kind, static_cast<int>(error), device_);
}

void Win32SerialDevice::FailWith(DWORD error) const {
    Fail(files::WindowsReason(error), KindOf(error), error);
}

void Win32SerialDevice::Open(const std::string& name, const std::string& device, Pacing pacing) {
    Close();
    label_ = name + " (" + device + ")";
    device_ = device;
    // No sharing: a serial port has one user at a time, and Windows says so to the second.
    const HANDLE handle = calls_.create(PortPath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) FailWith(::GetLastError());

    DCB own{};
    own.DCBlength = sizeof own;
    bool changed = false;
    const auto give_up = [&](DWORD error) {
        if (changed) calls_.set_state(handle, &own);
        calls_.close(handle);
        FailWith(error);
    };
    if (calls_.file_type(handle) != FILE_TYPE_CHAR || !calls_.get_state(handle, &own))
        give_up(::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_INVALID_FUNCTION);

    // 9600 8N1, binary, DTR on and RTS off, no handshaking of either kind. The modem lines are
    // set here rather than by EscapeCommFunction, which a port without them refuses.
    DCB dcb = own;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    if (!calls_.set_state(handle, &dcb)) give_up(::GetLastError());
    changed = true;

    // A write gives up after the bound; a read (never made) would return at once.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteBound.count());
    if (!calls_.set_timeouts(handle, &timeouts)) give_up(::GetLastError());

    // While a stream is open, Windows' timer runs at its finest, 1 ms, so that the waits
    // between bytes are as short as asked.
    if (pacing == Pacing::Streamed && !fine_timer_)
        fine_timer_ = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    handle_ = handle;
    own_ = own;
    changed_ = changed;
    pacing_ = pacing;
    stuck_ = false;
    turn_missed_ = false;
    pacer_.Reset();
}

void Win32SerialDevice::TimedOut() {
    stuck_ = true;
    Fail("write timed out (the line takes no bytes)", LinkError::Kind::TimedOut, ERROR_TIMEOUT);
}

long Win32SerialDevice::Queued() const noexcept {
    if (!IsOpen()) return -1;
    DWORD errors = 0;
    COMSTAT status{};
    if (!calls_.clear_error(handle_, &errors, &status)) return -1;
    return static_cast<long>(status.cbOutQue);
}

bool Win32SerialDevice::WaitForLine(Clock::time_point deadline) noexcept {
    for (long queued = Queued(); queued > 1; queued = Queued()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        ::Sleep(static_cast<DWORD>(
            std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::min(deadline - now, (queued - 1) * CharacterTime()))
                                       .count())));
    }
    // The previous byte's start on the line, by the clock. A byte's time (1.04 ms) is about
    // Windows' finest sleep (1 ms while the stream holds the finer timer period): a byte that
    // goes up to one byte's time late costs the line nothing (the byte before it is still
    // leaving), so the waits are slept in whole milliseconds while more than a fraction of one
    // is left, and only that last fraction is spun on the clock.
    const auto ready = pacer_.LineFreeAt() - CharacterTime();
    for (auto now = Clock::now(); now < ready; now = Clock::now()) {
        if (ready - now > std::chrono::microseconds(300))
            ::Sleep(static_cast<DWORD>(std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(ready - now).count())));
        else
            YieldProcessor();
    }
    return true;
}

void Win32SerialDevice::WaitTurn() noexcept {
    if (!IsOpen() || pacing_ != Pacing::Streamed) return;
    turn_missed_ = !WaitForLine(Clock::now() + kWriteBound);
}

void Win32SerialDevice::Write(uint8_t byte) {
    if (!IsOpen()) Fail("not open", LinkError::Kind::Other, 0);
    const auto deadline = Clock::now() + (turn_missed_ ? Clock::duration{} : kWriteBound);
    turn_missed_ = false;
    if (pacing_ == Pacing::Streamed && !WaitForLine(deadline)) TimedOut();
    DWORD written = 0;
    if (!calls_.write(handle_, &byte, 1, &written, nullptr)) {
        const DWORD error = ::GetLastError();
        if (KindOf(error) == LinkError::Kind::TimedOut) TimedOut();
        FailWith(error);
    }
    if (written != 1) TimedOut();  // the write time-out ran out with the byte still waiting
    pacer_.Sent();
}

bool Win32SerialDevice::Drain() noexcept {
    // The driver's queue first: empty, even after a write that timed out, everything written
    // has left (the prefix before a value that timed out is on the line, and owed its value).
    long queued = Queued();
    if (queued == 0) return true;
    // After a write that timed out, whatever the driver holds is stuck behind it, even where
    // the driver does not say how much that is.
    if (stuck_) return false;
    if (queued < 0) return true;
    const auto start = Clock::now();
    const auto deadline = start + queued * CharacterTime() + kDrainBound;
    auto moved = start;
    for (long before = queued; (queued = Queued()) > 0;) {
        const auto now = Clock::now();
        if (queued < before) {
            before = queued;
            moved = now;
        }
        if (now - moved >= kDrainBound || now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
            queued * CharacterTime(), std::chrono::milliseconds(10)));
    }
    return true;
}

void Win32SerialDevice::Close() noexcept {
    if (!IsOpen()) return;
    discarded_ = false;
    if (!Drain()) {
        calls_.purge(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
        stuck_ = true;
        discarded_ = true;  // the last byte written was among them: it never left
    } else {
        // The driver's count is 0 while the last bytes may still be in the UART's FIFO or a
        // USB adapter: they leave before the old settings (another baud rate, another framing)
        // come back.
        calls_.flush(handle_);
    }
    if (changed_) calls_.set_state(handle_, &own_);
    calls_.close(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (fine_timer_) ::timeEndPeriod(1);
    fine_timer_ = false;
}

}  // namespace telvis
