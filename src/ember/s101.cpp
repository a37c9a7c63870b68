/*
 * Writes and reads S101 frames. Frame escapes a message and appends its inverted CRC; EmberFrame
 * and KeepAliveAnswer build the message bytes that Frame wraps. On the reading side, Take runs a
 * byte-level state machine that collects one unescaped frame at a time. At EOF it hands the frame
 * to Message, which checks the CRC and header and joins an EmBER message's packets in joined_
 * across frames. Any failure stores its reason in error_, and from then on Take refuses every
 * later call.
 */
#include "ember/s101.h"

#include <array>
#include <utility>

namespace telvis::ember {

namespace {

// BOF, EOF and CE all lie at 0xF8 or above, so escaping every such byte keeps them out of a
// frame's content.
constexpr uint8_t kBof = 0xFE, kEof = 0xFF, kCe = 0xFD, kXor = 0x20, kInvalid = 0xF8;
constexpr uint8_t kSlot = 0x00, kEmberType = 0x0E, kVersion = 0x01;
constexpr uint8_t kEmberPacket = 0x00, kKeepAliveRequest = 0x01, kKeepAliveAnswer = 0x02;
constexpr uint8_t kFirst = 0x80, kLast = 0x40, kEmpty = 0x20;
constexpr uint8_t kGlow = 0x01;
constexpr uint8_t kGlowMinor = 0x1F, kGlowMajor = 0x02;
// The CRC of a message followed by its own inverted CRC, low byte first, always comes to this
// value, so a received frame is checked whole.
constexpr uint16_t kGoodCrc = 0xF0B8;

// A byte-at-a-time table for the reflected polynomial, built at compile time. The static_assert
// pins two entries, so a changed loop fails to build.
constexpr std::array<uint16_t, 256> CrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = CrcTable();
static_assert(kCrcTable[1] == 0x1189 && kCrcTable[255] == 0x0F78);

// For example, 0xFE is sent as 0xFD 0xDE, while a byte below 0xF8 goes out as it is.
void Escaped(Bytes& out, uint8_t b) {
    if (b >= kInvalid) {
        out.push_back(kCe);
        out.push_back(static_cast<uint8_t>(b ^ kXor));
    } else {
        out.push_back(b);
    }
}

}  // namespace

uint16_t Crc(std::span<const uint8_t> data, uint16_t crc) {
    for (const uint8_t b : data)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
    return crc;
}

// Reserves room for one escape in every sixteen bytes, plus BOF, EOF and up to four CRC bytes;
// more escapes just grow the vector. The CRC is taken over the unescaped message.
Bytes Frame(std::span<const uint8_t> message) {
    Bytes out;
    out.reserve(message.size() + message.size() / 16 + 6);
    out.push_back(kBof);
    for (const uint8_t b : message) Escaped(out, b);
    const auto crc = static_cast<uint16_t>(~Crc(message));
    Escaped(out, static_cast<uint8_t>(crc & 0xFF));
    Escaped(out, static_cast<uint8_t>(crc >> 8));
    out.push_back(kEof);
    return out;
}

// One packet that is both first and last, with DTD Glow, then two application bytes (minor, major)
// ahead of the payload. Message skips these by their count byte.
Bytes EmberFrame(std::span<const uint8_t> payload) {
    Bytes message = {kSlot, kEmberType, kEmberPacket, kVersion,  kFirst | kLast,
                     kGlow, 2,          kGlowMinor,   kGlowMajor};
    message.insert(message.end(), payload.begin(), payload.end());
    return Frame(message);
}

Bytes KeepAliveAnswer() {
    const uint8_t message[] = {kSlot, kEmberType, kKeepAliveAnswer, kVersion};
    return Frame(message);
}

bool Deframer::Fail(std::string why) {
    error_ = std::move(why);
    return false;
}

// BOF is handled before any check, so it restarts a frame even in the middle of an escape. The
// length check runs after each stored byte, so a frame is refused as soon as it passes max_frame_,
// before its EOF arrives.
bool Deframer::Take(std::span<const uint8_t> bytes, std::vector<Received>& out) {
    if (!error_.empty()) return false;
    for (const uint8_t b : bytes) {
        if (b == kBof) {  // a new frame, whatever came before it unfinished
            in_frame_ = true;
            escaped_ = false;
            frame_.clear();
            continue;
        }
        if (!in_frame_) return Fail("a byte outside a frame");
        if (b == kEof) {
            in_frame_ = false;
            if (escaped_) return Fail("a frame that ends in an escape");
            if (!Message(out)) return false;
            continue;
        }
        if (b == kCe) {
            if (escaped_) return Fail("an escape of an escape");
            escaped_ = true;
            continue;
        }
        // BOF, EOF and CE are tested earlier, so this catches only the other bytes from 0xF8 up.
        if (b >= kInvalid && !escaped_) return Fail("an unescaped byte from 0xF8 up in a frame");
        frame_.push_back(escaped_ ? static_cast<uint8_t>(b ^ kXor) : b);
        escaped_ = false;
        if (frame_.size() > max_frame_)
            return Fail("a frame longer than " + std::to_string(max_frame_) + " bytes");
    }
    return true;
}

bool Deframer::Message(std::vector<Received>& out) {
    // At least the four header bytes and the two CRC bytes.
    if (frame_.size() < 6) return Fail("a frame too short for a message");
    if (Crc(frame_) != kGoodCrc) return Fail("a frame with a wrong CRC");
    const std::span<const uint8_t> m = std::span(frame_).first(frame_.size() - 2);
    if (m[0] != kSlot || m[1] != kEmberType) return Fail("a message that is not EmBER's");
    if (m[2] == kKeepAliveRequest) {
        out.push_back({Received::Kind::KeepAliveRequest, {}});
        return true;
    }
    if (m[2] == kKeepAliveAnswer) {
        out.push_back({Received::Kind::KeepAliveAnswer, {}});
        return true;
    }
    if (m[2] != kEmberPacket) return Fail("an S101 command this provider does not know");
    // Seven bytes: the header, the flags, the DTD and the count of application bytes.
    if (m.size() < 7) return Fail("an EmBER packet cut short");
    const uint8_t flags = m[4];
    if (m[5] != kGlow) return Fail("a packet of a DTD that is not Glow");
    const size_t app = m[6];
    if (m.size() < 7 + app) return Fail("an EmBER packet cut short");
    const std::span<const uint8_t> piece = m.subspan(7 + app);
    // An empty packet is dropped without touching any message being joined.
    if (flags & kEmpty) return true;
    if (flags & kFirst) {
        joined_.clear();
        joining_ = true;
    } else if (!joining_) {
        return Fail("a packet of a message whose first packet never came");
    }
    // Checked before appending, so joined_ never grows past max_message_.
    if (joined_.size() + piece.size() > max_message_)
        return Fail("a message longer than " + std::to_string(max_message_) + " bytes");
    joined_.insert(joined_.end(), piece.begin(), piece.end());
    if (flags & kLast) {
        joining_ = false;
        // joined_ is cleared after the move so that it starts the next message's pieces empty.
        out.push_back({Received::Kind::Ember, std::move(joined_)});
        joined_.clear();
    }
    return true;
}

}  // namespace telvis::ember
