/*
 * Wraps the POSIX socket calls behind the netsock functions used by the network device. Sockets
 * are opened non-blocking and close-on-exec, so any waiting goes through poll in Connect and Wait.
 * Errors travel as errno values, and Classify sorts them into Failure kinds. Startup has nothing
 * to prepare here and returns 0.
 */
#include "link/net_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telvis::netsock {

// Sorts an errno into a Failure kind; any value not listed becomes Other.
Failure Classify(int err) {
    switch (err) {
        case ECONNREFUSED:
            return Failure::Refused;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case EADDRNOTAVAIL:
            return Failure::Unreachable;
        case EACCES:
        case EPERM:
            return Failure::Denied;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return Failure::Dropped;
        case ETIMEDOUT:
            return Failure::TimedOut;
        default:
            return Failure::Other;
    }
}

std::string Text(int err) {
    return std::strerror(err);
}

int LastError() {
    return errno;
}

int TimedOutError() {
    return ETIMEDOUT;
}

bool Interrupted(int err) {
    return err == EINTR;
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

int Startup() {
    return 0;
}

Socket Open(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

void Close(Socket s) noexcept {
    ::close(s);
}

void SetOption(Socket s, int level, int name, int value) noexcept {
    ::setsockopt(s, level, name, &value, sizeof value);
}

void WatchConnection(Socket s) noexcept {
    SetOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
    // Keepalive probes show a vanished path within about 11 s; bytes left unacknowledged for
    // 10 s fail the connection.
    SetOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(s, IPPROTO_TCP, TCP_KEEPIDLE, 5);
    SetOption(s, IPPROTO_TCP, TCP_KEEPINTVL, 2);
    SetOption(s, IPPROTO_TCP, TCP_KEEPCNT, 3);
    SetOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, 10000);
}

void ResetOnClose(Socket s) noexcept {
    // Linger on with a zero timeout makes close() send a reset and discard unsent data rather than
    // closing gracefully.
    linger off{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

void ShutdownWrite(Socket s) noexcept {
    ::shutdown(s, SHUT_WR);
}

// Returns 0 once connected, otherwise an errno. A poll that ends without readiness, whether by
// timeout or error, is reported as ETIMEDOUT. Once the socket is writable, SO_ERROR holds
// connect's outcome, which is 0 on success.
int Connect(Socket s, const void* address, size_t length, int millis) {
    if (::connect(s, static_cast<const sockaddr*>(address), static_cast<socklen_t>(length)) == 0) {
        return 0;
    }
    int err = errno;
    if (err != EINPROGRESS) return err;
    pollfd p{s, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, millis);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return ETIMEDOUT;
    socklen_t len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// Returns poll's 0 on timeout or -1 on error, otherwise a mask. Hang-up or error flags add
// kTrouble, and a ready socket with no recognised flag still returns kTrouble rather than 0.
int Wait(Socket s, int want, int millis) {
    pollfd p{s, 0, 0};
    if ((want & kReadable) != 0) p.events |= POLLIN;
    if ((want & kWritable) != 0) p.events |= POLLOUT;
    const int ready = ::poll(&p, 1, millis);
    if (ready <= 0) return ready;
    int seen = 0;
    if ((p.revents & POLLIN) != 0) seen |= kReadable;
    if ((p.revents & POLLOUT) != 0) seen |= kWritable;
    if ((p.revents & ~(POLLIN | POLLOUT)) != 0) seen |= kTrouble;
    return seen != 0 ? seen : kTrouble;
}

long Receive(Socket s, uint8_t* buffer, size_t size) {
    return ::recv(s, buffer, size, MSG_DONTWAIT);
}

long Send(Socket s, const uint8_t* data, size_t size) {
    // With MSG_NOSIGNAL, a peer that has gone makes send fail with EPIPE instead of raising
    // SIGPIPE.
    return ::send(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace telvis::netsock
