// A serial port reached over the network, through a terminal server: "tcp://HOST:PORT" for a
// raw TCP port (the bytes go as they are), "rfc2217://HOST:PORT" for a Telnet port with the
// COM-PORT-OPTION (the line is set up once per connection). HOST is a host name, an IPv4 address
// or an IPv6 address in brackets (with an optional zone, "[fe80::1%eth0]"). Anything else given
// as a device is a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telvis {

struct NetAddress {
    enum class Protocol { Tcp, Rfc2217 };
    Protocol protocol = Protocol::Tcp;
    std::string host;  // without the brackets of an IPv6 address
    uint16_t port = 0;

    // "tcp://HOST:PORT" as it would be given, brackets and all.
    std::string ToString() const;
    bool operator==(const NetAddress&) const = default;
};

// True when `device` is meant as a network address: it starts with a scheme ("xyz://").
// Such a device is either a good address or refused by ParseNetAddress; never a path.
bool IsNetAddress(std::string_view device);

// Throws std::invalid_argument, with a message that quotes the text and says what was expected,
// for anything but a well-formed "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (PORT 1..65535).
NetAddress ParseNetAddress(std::string_view text);

// Checks a device as given by the user: a network address must parse; a path must not be
// empty. Throws std::invalid_argument saying what was expected. For the places a device is
// accepted (the command line, the configuration, the windows).
void CheckDevice(std::string_view device);

}  // namespace telvis
