// One OSC 1.0 message as it comes in a UDP datagram, and the request line it stands for.
// Only what a button panel sends to this program is taken: an address, a type tag string of
// 'i' (int32, big-endian) and 's' (a string, NUL-ended, padded with NULs to 4 bytes)
// arguments, nothing after them. Bundles, address patterns, other types and a message without
// type tags are refused. Only the standard library and the request grammar are included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvis::osc {

// The longest datagram taken: the longest message of ours is far shorter.
inline constexpr size_t kMaxPacket = 512;

struct Argument {
    char tag = 'i';
    std::int32_t number = 0;  // 'i'
    std::string text;         // 's'

    bool operator==(const Argument&) const = default;
};

struct Message {
    std::string address;
    std::vector<Argument> arguments;

    bool operator==(const Message&) const = default;
};

// The message of one datagram; nothing, and why in `error`, when the datagram is not a whole,
// well-formed message of the kinds above.
std::optional<Message> ParseMessage(std::span<const std::uint8_t> packet, std::string* error);

// The datagram of a message (for senders: the tests and the benchmark).
std::vector<std::uint8_t> EncodeMessage(const Message& message);

// The request line that `message` stands for, in the words telvis-ctl uses ("press SYN",
// "level phase 40", "hold GRAT_UP_COM 500", "step GRAT_UP_COM 3"); nothing, and why in `error`,
// when the address is none of ours or its arguments are not of the address's types. The line is
// checked by the request grammar, not here.
std::optional<std::string> RequestLine(const Message& message, std::string* error);

// The address prefix of every message of ours.
inline constexpr std::string_view kAddressPrefix = "/telvis/";

}  // namespace telvis::osc
