// Which device each of the ports COM1..COM4 stands for on this computer: a path, or the network
// address of a terminal server's port. Both the port control
// and the raw device look the path up at every opening, so a change takes effect at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvis {

inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 4;

// "COM1" for 1; "port 7" for a number with no name.
std::string PortName(int port);

class PortMap {
public:
    // COM1..COM4 start as /dev/ttyS0../dev/ttyS3 (on Windows as its own COM1..COM4), or as the
    // environment's TELVIS_DEFAULT_COM1..4 say (a test points one at a pseudo-terminal), all of
    // them unchosen.
    PortMap();
    // Throws LinkError for a port outside 1..4.
    const std::string& Device(int port) const;
    // The port's device from now on, chosen (by --port, the ports file or the dialog). Throws
    // std::invalid_argument for a port outside 1..4, an empty path or a malformed network
    // address.
    void SetDevice(int port, std::string path);
    // Changes whenever the port is set to another device than it had; 0 for a port outside 1..4.
    uint64_t Mapping(int port) const;
    // Whether the port's device was chosen rather than left as the default. Nothing is sent to
    // a device nobody chose: the default is only what the dialog offers first. False for a
    // number outside 1..4.
    bool Chosen(int port) const;

private:
    std::array<std::string, kLastPort> devices_;
    std::array<uint64_t, kLastPort> mappings_{};
    uint64_t changes_ = 0;
    std::array<bool, kLastPort> chosen_{};
};

// The message of a port that has no chosen device: "COM2 has no device yet".
std::string NoDeviceYet(int port);

struct PortAssignment {
    int port = 0;
    std::string device;
    bool operator==(const PortAssignment&) const = default;
};

// Reads the "N=DEVICE" of the option --port (N from 1 to 4, DEVICE a non-empty path or a network
// address, see net_address.h, which must be well-formed). Throws
// std::invalid_argument with a message that quotes the text and says what was expected.
PortAssignment ParsePortAssignment(std::string_view text);

// Refuses a device with a control character in it (any byte below 32, a line feed, a carriage
// return or a NUL among them): no path or address holds one, and written to the ports file it
// would cut the line in two or the path short. Throws std::invalid_argument saying which byte.
void CheckDeviceCharacters(std::string_view device);

// A device as given by the user, in the dialog or the ports file: its characters, then its form
// (see CheckDevice). Throws std::invalid_argument saying what was expected.
void CheckGivenDevice(std::string_view device);

// `text` with each control character (C0, DEL, and C1 in UTF-8) shown as \xNN, for a message
// about a text given by the user.
std::string Printable(std::string_view text);

}  // namespace telvis
