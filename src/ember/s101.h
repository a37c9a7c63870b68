// S101, the framing Ember+ runs in over TCP: a frame begins with BOF (0xFE) and ends with EOF
// (0xFF); every byte from 0xF8 up inside it is sent as CE (0xFD) and the byte XOR 0x20; the
// frame's last two bytes (before EOF) are the inverted CRC-CCITT of the rest, low byte first,
// and the CRC of a whole frame comes to 0xF0B8. A frame holds a message: slot 0, type 0x0E,
// a command (an EmBER packet, a keep-alive request or answer) and version 1; an EmBER packet
// then has its flags (first/last packet of a message), the DTD (1, Glow), its application
// bytes and a piece of the message's payload. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ember/ber.h"

namespace telvis::ember {

// The CRC-CCITT of S101 (reflected, polynomial 0x8408) over `data`, from `crc`.
uint16_t Crc(std::span<const uint8_t> data, uint16_t crc = 0xFFFF);

// One frame around `message`: BOF, the escaped message and CRC, EOF.
Bytes Frame(std::span<const uint8_t> message);

// The frame of an EmBER payload sent as one packet (Glow, DTD version 2.31).
Bytes EmberFrame(std::span<const uint8_t> payload);
// The frame of the answer to a keep-alive request.
Bytes KeepAliveAnswer();

// What a consumer's bytes come to, frame by frame.
struct Received {
    enum class Kind { Ember, KeepAliveRequest, KeepAliveAnswer };
    Kind kind;
    Bytes payload;  // Ember: a whole message's payload, its packets joined
};

// Takes a connection's bytes as they come and gives its messages. Refuses for good (and says
// why) what is not S101: a byte outside a frame that begins none, a frame longer than
// `max_frame` bytes, a wrong CRC, a message not EmBER's, a payload longer than `max_message`.
class Deframer {
public:
    Deframer(size_t max_frame, size_t max_message)
        : max_frame_(max_frame), max_message_(max_message) {}

    // Appends what `bytes` completes to `out`; false (and `error`) once the stream is refused.
    bool Take(std::span<const uint8_t> bytes, std::vector<Received>& out);
    const std::string& error() const { return error_; }

private:
    bool Fail(std::string why);
    bool Message(std::vector<Received>& out);

    size_t max_frame_;
    size_t max_message_;
    bool in_frame_ = false;
    bool escaped_ = false;
    Bytes frame_;
    Bytes joined_;  // the packets of a message so far
    bool joining_ = false;
    std::string error_;
};

}  // namespace telvis::ember
