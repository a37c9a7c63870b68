#include "link/posix/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "link/line_timing.h"
#include "link/port_control.h"

namespace telvis {

namespace {

using Clock = std::chrono::steady_clock;

// Plain words for the errors an operator meets; the system's text for the rest.
std::string Describe(int err) {
    switch (err) {
        case ENOTTY:
            return "not a serial device";
        case EBUSY:
        case EWOULDBLOCK:
            return "in use (held open by another user of the port)";
        case EIO:
        case ENXIO:
        case ENODEV:
            return std::string(std::strerror(err)) + " (device unplugged or its far end gone?)";
        default:
            return std::strerror(err);
    }
}

LinkError::Kind KindOf(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return LinkError::Kind::NoSuchDevice;
        case EACCES:
        case EPERM:
            return LinkError::Kind::Permission;
        case EBUSY:
        case EWOULDBLOCK:
            return LinkError::Kind::InUse;
        case ENOTTY:
            return LinkError::Kind::NotSerial;
        case EIO:
        case ENXIO:
        case ENODEV:
            return LinkError::Kind::Gone;
        default:
            return LinkError::Kind::Other;
    }
}

// Whether the tty's exclusive flag is already set: by another program, which root may pass.
// The flag is then theirs, left as it is and never cleared by us.
bool ExclusiveAlready(int fd) {
    int set = 0;
    return ::ioctl(fd, TIOCGEXCL, &set) == 0 && set != 0;
}

}  // namespace

// Clears the exclusive flag if we set it: before the close, or it would outlive us while another
// program (the emulator) keeps the tty open.
void SerialDevice::GiveBackExclusive(int fd, bool taken) {
    if (taken) ::ioctl(fd, TIOCNXCL);
}

void SerialDevice::Fail(const std::string& what, LinkError::Kind kind, int err) const {
    throw LinkError(label_ + ": " + what, kind, err, path_);
}

void SerialDevice::FailErrno(int err) const {
    Fail(Describe(err), KindOf(err), err);
}

int SerialDevice::SystemModemIoctl(int fd, unsigned long request, int* bits) {
    return ::ioctl(fd, request, bits);
}

void SerialDevice::Open(const std::string& name, const std::string& path, Pacing pacing) {
    Close();
    label_ = name + " (" + path + ")";
    path_ = path;
    // O_NONBLOCK: a tty opened without it may wait for carrier detect for ever.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) FailErrno(errno);

    termios own{};
    bool exclusive = false, changed = false;
    const auto give_up = [&](int err) {
        if (changed) ::tcsetattr(fd, TCSANOW, &own);
        GiveBackExclusive(fd, exclusive);
        ::close(fd);
        FailErrno(err);
    };
    // The port control and the raw path must never write to one device at the same time, and
    // TIOCEXCL alone does not stop root. An flock belongs to the open file description, so it
    // also separates two openings inside this program.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) give_up(errno);
    if (::tcgetattr(fd, &own) != 0) give_up(errno);
    // Other programs (not root) are kept out for as long as we hold the device.
    if (!ExclusiveAlready(fd)) {
        if (::ioctl(fd, TIOCEXCL) != 0) give_up(errno);
        exclusive = true;
    }

    termios tio = own;
    ::cfmakeraw(&tio);  // no output processing: a value byte 10 leaves as 10, not 13 10
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0) give_up(errno);
    changed = std::memcmp(&tio, &own, sizeof tio) != 0;
    if (changed && ::tcsetattr(fd, TCSANOW, &tio) != 0) give_up(errno);

    // The instrument's cable expects DTR on and RTS off. A device with no modem lines (a
    // pseudo-terminal, some adapters) says the request is not supported, which is no fault.
    const auto not_supported = [](int err) {
        return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP;
    };
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    if (modem_(fd, TIOCMBIS, &dtr) != 0 && !not_supported(errno)) give_up(errno);
    if (modem_(fd, TIOCMBIC, &rts) != 0 && !not_supported(errno)) give_up(errno);

    fd_ = fd;
    own_ = own;
    changed_ = changed;
    exclusive_ = exclusive;
    pacing_ = pacing;
    stuck_ = false;
    turn_missed_ = false;
    pacer_.Reset();
}

void SerialDevice::TimedOut() {
    stuck_ = true;
    Fail("write timed out (the line takes no bytes)", LinkError::Kind::TimedOut);
}

bool SerialDevice::WaitForLine(Clock::time_point deadline) noexcept {
    // The driver's queue first: on a UART or an adapter it holds what the line has not taken
    // yet. A UART's driver counts what has not entered its FIFO; an adapter's counts a USB
    // transfer until the bus completes it, about a millisecond after the byte went to the
    // adapter. Waiting for an empty queue would add that latency to every byte and cost a third
    // of the line on USB; one byte waiting behind the one under way keeps the line busy, and
    // with the clock's rule below the stream is never more than two bytes ahead of the line.
    int queued = 0;
    while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > kStreamQueue) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_until(
            std::min(deadline, now + (queued - kStreamQueue) * CharacterTime()));
    }
    // Then the clock, which alone paces a device that reports no queue (a pseudo-terminal).
    pacer_.WaitTurn();
    return true;
}

void SerialDevice::WaitTurn() noexcept {
    // A line that takes nothing is left to the write that follows, which fails on it.
    if (fd_ < 0 || pacing_ != Pacing::Streamed) return;
    turn_missed_ = !WaitForLine(Clock::now() + kWriteBound);
}

void SerialDevice::Write(uint8_t byte) {
    if (fd_ < 0) Fail("not open");
    // A byte whose turn has already been waited out in vain gets no second bound.
    const auto deadline = Clock::now() + (turn_missed_ ? Clock::duration{} : kWriteBound);
    turn_missed_ = false;
    if (pacing_ == Pacing::Streamed && !WaitForLine(deadline)) TimedOut();
    // The descriptor stays non-blocking; a full output queue is waited out with a bound, so a
    // stuck line fails the send instead of freezing the window.
    for (;;) {
        const ssize_t n = ::write(fd_, &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) FailErrno(errno);
        pollfd p{fd_, POLLOUT, 0};
        const int left = MillisLeft(deadline);
        if (left == 0) TimedOut();
        if (::poll(&p, 1, left) < 0 && errno != EINTR) FailErrno(errno);
        // A hang-up or error shows at the next write with its own errno.
    }
    pacer_.Sent();
}

bool SerialDevice::Drain() noexcept {
    // What is queued may take its line time, plus a margin for what an adapter holds beyond
    // the driver's count; and once the count stops falling for kDrainBound, the line is taken
    // to be stuck. A long exchange on a slow line is never cut, a dead one ends within the bound.
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0) return true;
    if (stuck_) return false;
    const auto start = Clock::now();
    const auto deadline = start + queued * CharacterTime() + kDrainBound;
    auto moved = start;
    for (int before = queued; ::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0;) {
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

void SerialDevice::Close() noexcept {
    if (fd_ < 0) return;
    // Linux's close() of a serial tty waits until the output has drained, for up to the
    // driver's closing_wait (30 s by default), and some USB adapters add their own delay. So
    // the drain happens here, bounded by what is queued and by the line's progress; if the line
    // is stuck (or a write has already timed out), what is left is discarded, so that close()
    // finds nothing to wait for. A dead line loses its last bytes rather than freezing the
    // window. Only then: on a pseudo-terminal the queue always reads empty and TCOFLUSH would
    // throw away what the far end has not read yet.
    discarded_ = false;
    if (!Drain()) {
        ::tcflush(fd_, TCOFLUSH);
        stuck_ = true;
        discarded_ = true;  // the last byte written was among them: it never left
    }
    // Give the device back as we found it (a console keeps its own settings). Draining first
    // lets the last bytes in a UART's FIFO leave at the speed they were sent at.
    if (changed_) ::tcsetattr(fd_, stuck_ ? TCSANOW : TCSADRAIN, &own_);
    GiveBackExclusive(fd_, exclusive_);
    ::close(fd_);  // also releases the flock
    fd_ = -1;
}

}  // namespace telvis
