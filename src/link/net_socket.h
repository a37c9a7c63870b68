// The few socket calls a terminal server's connection needs, the same on every system: a
// non-blocking TCP socket that no child process inherits, a bounded wait on it, its reads and
// writes, and the system's error codes sorted into what the panel tells the operator. POSIX
// sockets in posix/net_socket.cpp, Winsock in win32/net_socket.cpp.
//
// Error codes are the system's own (errno, or Winsock's WSAE... codes): they go into a
// LinkError as they are, for the system's words for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telvis::netsock {

#ifdef _WIN32
using Socket = uintptr_t;  // Winsock's SOCKET
#else
using Socket = int;
#endif
inline constexpr Socket kNone = static_cast<Socket>(-1);

// What a failure means for the operator.
enum class Failure {
    Refused,      // nothing listens there, or a firewall refuses
    Unreachable,  // no route to the host or its network, or no such local address
    Denied,       // the system refuses the connection
    Dropped,      // the server reset or aborted the connection
    TimedOut,
    Other,
};
Failure Classify(int err);
// The system's words for `err`.
std::string Text(int err);
// The error of the last call that failed on this thread.
int LastError();
int TimedOutError();
// A call cut short by a signal: tried again.
bool Interrupted(int err);
// Nothing to read, or no room to write, just now.
bool WouldBlock(int err);

// Makes the sockets usable (Winsock's start, once per process); 0, or an error code.
int Startup();

// A non-blocking socket, not inherited; kNone on failure (LastError() says why).
Socket Open(int family, int type, int protocol);
void Close(Socket s) noexcept;
void SetOption(Socket s, int level, int name, int value) noexcept;
// One byte is one segment, and an idle connection is watched: a path that has vanished (a
// server switched off, a cable pulled) shows within seconds, and bytes left unacknowledged
// fail the connection instead of waiting for ever. Where the system lacks an option, it does
// without.
void WatchConnection(Socket s) noexcept;
// Closing then resets the connection, throwing away what is still queued.
void ResetOnClose(Socket s) noexcept;
// Sends the end of our side (the peer reads the end of the stream).
void ShutdownWrite(Socket s) noexcept;

// Starts connecting to `address` (a sockaddr of `length` bytes) and waits for the outcome
// until `millis` have passed: 0 once connected, TimedOutError() when the time ran out, or the
// error that ended it.
int Connect(Socket s, const void* address, size_t length, int millis);

// What Wait found; 0 when the time ran out.
enum Ready : int { kReadable = 1, kWritable = 2, kTrouble = 4 };
// Waits up to `millis` for the socket to be readable (`want` kReadable) or writable
// (kWritable), or both: the Ready bits seen, 0 on time-out, -1 on failure (LastError()).
// kTrouble: the connection failed or was closed (the next read or write says how).
int Wait(Socket s, int want, int millis);
// What one call reads or writes, without waiting: the count, 0 at the end of the stream (a
// read), or -1 (LastError()).
long Receive(Socket s, uint8_t* buffer, size_t size);
long Send(Socket s, const uint8_t* data, size_t size);

}  // namespace telvis::netsock
