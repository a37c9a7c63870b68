#include "link/posix/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/port_control.h"

namespace telvis {

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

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

}  // namespace

void SerialDevice::Fail(const std::string& what, LinkError::Kind kind, int err) const {
    throw LinkError(label_ + ": " + what, kind, err, path_);
}

void SerialDevice::FailErrno(int err) const {
    Fail(Describe(err), KindOf(err), err);
}

void SerialDevice::Open(const std::string& name, const std::string& path) {
    Close();
    label_ = name + " (" + path + ")";
    path_ = path;
    // O_NONBLOCK: a tty opened without it may wait for carrier detect for ever.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) FailErrno(errno);

    const auto give_up = [&](int err) {
        ::close(fd);
        FailErrno(err);
    };
    // The port control and the raw path must never write to one device at the same time, and
    // TIOCEXCL alone does not stop root. An flock belongs to the open file description, so it
    // also separates two openings inside this program.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) give_up(errno);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) give_up(errno);
    // Other programs (not root) are kept out for as long as we hold the device.
    if (::ioctl(fd, TIOCEXCL) != 0) give_up(errno);

    ::cfmakeraw(&tio);  // no output processing: a value byte 10 leaves as 10, not 13 10
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        ::ioctl(fd, TIOCNXCL);
        give_up(err);
    }
    fd_ = fd;
}

void SerialDevice::Write(uint8_t byte) {
    if (fd_ < 0) Fail("not open");
    // The descriptor stays non-blocking; a full output queue is waited out with a bound, so a
    // stuck line fails the send instead of freezing the window.
    const auto deadline = Clock::now() + kWriteBound;
    for (;;) {
        const ssize_t n = ::write(fd_, &byte, 1);
        if (n == 1) return;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) FailErrno(errno);
        pollfd p{fd_, POLLOUT, 0};
        const int left = MillisLeft(deadline);
        if (left == 0) Fail("write timed out (output blocked)", LinkError::Kind::TimedOut);
        if (::poll(&p, 1, left) < 0 && errno != EINTR) FailErrno(errno);
        // A hang-up or error shows at the next write with its own errno.
    }
}

void SerialDevice::Close() noexcept {
    if (fd_ < 0) return;
    // Linux's close() of a serial tty waits until the output has drained, for up to the
    // driver's closing_wait (30 s by default), and some USB adapters add their own delay. So
    // the drain happens here, bounded: wait while TIOCOUTQ reports queued bytes (a few bytes,
    // a few milliseconds on a working line); if the bound passes with bytes still queued, the
    // line is stuck and they are discarded, so that close() finds nothing to wait for. A dead
    // line loses its last bytes rather than freezing the window. Only then: on a
    // pseudo-terminal the queue always reads empty and TCOFLUSH would throw away what the far
    // end has not read yet.
    const auto deadline = Clock::now() + kDrainBound;
    int queued = 0;
    while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (MillisLeft(deadline) == 0) {
            ::tcflush(fd_, TCOFLUSH);
            break;
        }
        ::poll(nullptr, 0, 1);  // about one byte's time at 9600 baud
    }
    // The exclusive flag lives on the tty, not on this descriptor: it must go before the close,
    // or it would outlive us while another program (the emulator) keeps the tty open.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock
    fd_ = -1;
}

}  // namespace telvis
