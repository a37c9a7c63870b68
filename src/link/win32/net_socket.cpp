/*
 * Implements the netsock calls on Winsock. Sockets are opened non-inheritable and non-blocking, so
 * Connect and Wait bound every wait with select. Failures come back as Winsock error numbers,
 * which Classify, Text, Interrupted and WouldBlock interpret for the portable caller.
 * WatchConnection, ResetOnClose and ShutdownWrite tune an open socket. Startup must have run
 * before any socket is opened.
 */
#include "link/net_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <mstcpip.h>
#include <windows.h>

#include "files/win32/windows_reason.h"

namespace telvis::netsock {

namespace {

SOCKET Native(Socket s) {
    return static_cast<SOCKET>(s);
}

// Splits milliseconds for select: 2500 gives 2 s and 500000 µs.
timeval Interval(int millis) {
    timeval tv{};
    tv.tv_sec = millis / 1000;
    tv.tv_usec = (millis % 1000) * 1000;
    return tv;
}

}  // namespace

// Any code not listed here, including 0, becomes Other.
Failure Classify(int err) {
    switch (err) {
        case WSAECONNREFUSED:
            return Failure::Refused;
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAEHOSTDOWN:
        case WSAENETDOWN:
        case WSAEADDRNOTAVAIL:
            return Failure::Unreachable;
        case WSAEACCES:
            return Failure::Denied;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENETRESET:
        case WSAESHUTDOWN:
            return Failure::Dropped;
        case WSAETIMEDOUT:
            return Failure::TimedOut;
        default:
            return Failure::Other;
    }
}

std::string Text(int err) {
    return files::WindowsReason(static_cast<DWORD>(err));
}

int LastError() {
    return ::WSAGetLastError();
}

int TimedOutError() {
    return WSAETIMEDOUT;
}

bool Interrupted(int err) {
    return err == WSAEINTR;
}

bool WouldBlock(int err) {
    return err == WSAEWOULDBLOCK;
}

int Startup() {
    // The static local runs WSAStartup once, even with several threads calling; every later call
    // returns that first result, a failure included.
    static const int result = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

Socket Open(int family, int type, int protocol) {
    SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // WSAEINVAL is read as the flag being unknown, and the socket is made again without it.
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        // A system older than the flag: the handle is kept from children afterwards.
        s = ::WSASocketW(family, type, protocol, nullptr, 0, 0);
        if (s != INVALID_SOCKET) {
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        }
    }
    if (s == INVALID_SOCKET) return kNone;
    u_long nonblocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        // The error is saved before closesocket and restored after, so LastError still reports why
        // the socket could not be made non-blocking.
        const int err = ::WSAGetLastError();
        ::closesocket(s);
        ::WSASetLastError(err);
        return kNone;
    }
    return static_cast<Socket>(s);
}

void Close(Socket s) noexcept {
    ::closesocket(Native(s));
}

void SetOption(Socket s, int level, int name, int value) noexcept {
    ::setsockopt(Native(s), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

void WatchConnection(Socket s) noexcept {
    SetOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
    // Keepalive probes after 5 s of quiet, every 2 s; bytes left unacknowledged for 10 s fail
    // the connection.
    SetOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    tcp_keepalive keepalive{1, 5000, 2000};
    DWORD returned = 0;
    ::WSAIoctl(Native(s), SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned,
               nullptr, nullptr);
#ifdef TCP_MAXRT
    SetOption(s, IPPROTO_TCP, TCP_MAXRT, 10);
#endif
}

void ResetOnClose(Socket s) noexcept {
    // Linger on with a zero time makes closesocket reset the connection and drop any unsent data,
    // instead of closing it gracefully.
    linger off{1, 0};
    ::setsockopt(Native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
}

void ShutdownWrite(Socket s) noexcept {
    ::shutdown(Native(s), SD_SEND);
}

int Connect(Socket s, const void* address, size_t length, int millis) {
    if (::connect(Native(s), static_cast<const sockaddr*>(address), static_cast<int>(length)) ==
        0) {
        return 0;
    }
    const int err = ::WSAGetLastError();
    // Any error other than "in progress" is returned at once, without waiting.
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return err;
    // Winsock says a failed connection in the exceptions' set, not by writability.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(Native(s), &writable);
    FD_SET(Native(s), &failed);
    timeval tv = Interval(millis);
    // Winsock ignores the first argument of select.
    const int ready = ::select(0, nullptr, &writable, &failed, &tv);
    // A select error is reported as a time-out, just like a wait that ran out.
    if (ready <= 0) return WSAETIMEDOUT;
    int result = 0;
    int len = sizeof result;
    if (::getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &len) !=
        0) {
        return ::WSAGetLastError();
    }
    // A socket in the exceptions' set with no pending error is still counted as a refused
    // connection.
    if (result == 0 && FD_ISSET(Native(s), &failed)) return WSAECONNREFUSED;
    return result;
}

int Wait(Socket s, int want, int millis) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if ((want & kReadable) != 0) FD_SET(Native(s), &readable);
    if ((want & kWritable) != 0) FD_SET(Native(s), &writable);
    FD_SET(Native(s), &failed);
    timeval tv = Interval(millis);
    const int ready = ::select(0, &readable, &writable, &failed, &tv);
    // Returns -1 when select fails and 0 when the time runs out.
    if (ready <= 0) return ready < 0 ? -1 : 0;
    int seen = 0;
    if (FD_ISSET(Native(s), &readable)) seen |= kReadable;
    if (FD_ISSET(Native(s), &writable)) seen |= kWritable;
    if (FD_ISSET(Native(s), &failed)) seen |= kTrouble;
    // Select reported the socket ready but none of the sets held it: the result is kTrouble, so a
    // ready socket never returns 0.
    return seen != 0 ? seen : kTrouble;
}

long Receive(Socket s, uint8_t* buffer, size_t size) {
    // The size is cast to int for recv; 0 means the peer closed the connection.
    const int n = ::recv(Native(s), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long Send(Socket s, const uint8_t* data, size_t size) {
    const int n = ::send(Native(s), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

}  // namespace telvis::netsock
