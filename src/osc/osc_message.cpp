/*
 * Converts between one UDP datagram and an OSC message of int32 and string arguments, and turns a
 * message into a request line. ParseMessage checks the length, reads the address and type tags
 * with PaddedString, then reads each argument in tag order and refuses leftover bytes.
 * EncodeMessage writes the same layout back. RequestLine matches the address after kAddressPrefix
 * against a fixed route table and joins the route name and the argument values with single spaces.
 * Both fallible functions report why through an optional error pointer.
 */
#include "osc/osc_message.h"

#include <utility>

namespace telvis::osc {

namespace {

// The string that starts at `at`: its characters up to the NUL, then NULs to the next multiple
// of 4. Moves `at` past it; nothing when it has no NUL or its padding is not NULs.
std::optional<std::string_view> PaddedString(std::span<const std::uint8_t> packet, size_t& at) {
    // Example: at 0 over "/a\0\0" stops end at 2, next = (2+4)&~3 = 4, so bytes 2 and 3 must be
    // NUL and at becomes 4. For "/abc" end is 4 and next is 8, so a whole word of NULs must
    // follow.
    size_t end = at;
    while (end < packet.size() && packet[end] != 0) ++end;
    if (end == packet.size()) return std::nullopt;
    // Adding 4 before rounding down leaves room for at least the one terminating NUL at end.
    const size_t next = (end + 4) & ~size_t{3};
    if (next > packet.size()) return std::nullopt;
    for (size_t i = end; i < next; ++i) {
        if (packet[i] != 0) return std::nullopt;
    }
    // The view points into packet, so it lives only as long as those bytes; ParseMessage copies
    // what it keeps.
    const std::string_view text(reinterpret_cast<const char*>(packet.data()) + at, end - at);
    at = next;
    return text;
}

// A name or a word as the request grammar takes it: printable, with no blank (which would make
// two words of one argument).
bool Printable(std::string_view text) {
    for (const char c : text) {
        // Rejects space, control characters and DEL. Bytes 0x80 and up fail either way: below ' '
        // when char is signed, above '~' when unsigned.
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

}  // namespace

std::optional<Message> ParseMessage(std::span<const std::uint8_t> packet, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<Message> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (packet.empty()) return fail("an empty packet");
    if (packet.size() > kMaxPacket) return fail("a packet too long");
    // OSC pads every part to 4 bytes, so a whole message is always a multiple of 4 long.
    if (packet.size() % 4 != 0) return fail("a packet whose length is not a multiple of 4");
    if (packet[0] == '#') return fail("a bundle (only single messages are taken)");
    if (packet[0] != '/') return fail("no address");
    size_t at = 0;
    const std::optional<std::string_view> address = PaddedString(packet, at);
    if (!address) return fail("an address without its NUL padding");
    if (!Printable(*address)) return fail("an address with blanks or control characters");
    // After the address, at sits on a 4-byte boundary where the ',' of the type tags must start.
    if (at == packet.size() || packet[at] != ',') return fail("no type tags");
    const std::optional<std::string_view> tags = PaddedString(packet, at);
    if (!tags) return fail("type tags without their NUL padding");
    Message message;
    message.address = std::string(*address);
    // substr(1) skips the ',', so a lone "," means a message with no arguments.
    for (const char tag : tags->substr(1)) {
        Argument argument;
        argument.tag = tag;
        if (tag == 'i') {
            // at never passes packet.size(), so this subtraction cannot wrap.
            if (packet.size() - at < 4) return fail("an int32 cut short");
            // Big-endian: bytes 00 00 01 2C give 300, and FF FF FF FF gives -1 through the signed
            // cast.
            argument.number = static_cast<std::int32_t>(
                (std::uint32_t{packet[at]} << 24) | (std::uint32_t{packet[at + 1]} << 16) |
                (std::uint32_t{packet[at + 2]} << 8) | std::uint32_t{packet[at + 3]});
            at += 4;
        } else if (tag == 's') {
            const std::optional<std::string_view> text = PaddedString(packet, at);
            if (!text) return fail("a string without its NUL padding");
            argument.text = std::string(*text);
        } else {
            return fail("a type other than int32 (i) and string (s)");
        }
        message.arguments.push_back(std::move(argument));
    }
    // This also catches data left over when the tag string lists fewer arguments than were sent.
    if (at != packet.size()) return fail("bytes after the arguments");
    return message;
}

// Any tag other than 's' is written as a four-byte big-endian int32, so the result parses back
// only when every tag is 'i' or 's'.
std::vector<std::uint8_t> EncodeMessage(const Message& message) {
    std::vector<std::uint8_t> out;
    auto padded = [&out](std::string_view text) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
        while (out.size() % 4 != 0) out.push_back(0);
    };
    padded(message.address);
    std::string tags = ",";
    // All tags go out before any argument data, as OSC lays them out.
    for (const Argument& a : message.arguments) tags += a.tag;
    padded(tags);
    for (const Argument& a : message.arguments) {
        if (a.tag == 's') {
            padded(a.text);
        } else {
            const auto n = static_cast<std::uint32_t>(a.number);
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<std::uint8_t>(n >> shift));
        }
    }
    return out;
}

std::optional<std::string> RequestLine(const Message& message, std::string* error) {
    // Each address of ours, the types of its arguments, and the verb of its request line.
    struct Route {
        std::string_view name;
        std::string_view types;
    };
    // A route's types must equal the message's tags in order. For example, "level" with ("phase",
    // 40) has tags "si" and gives "level phase 40".
    static constexpr Route kRoutes[] = {
        {"press", "s"}, {"recall", "i"}, {"save", "i"},  {"level", "si"}, {"gain", "si"},
        {"port", "i"},  {"beep", "s"},   {"hold", "si"}, {"step", "si"},  {"set", "si"}};
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const std::string_view address = message.address;
    // The address is compared literally, and OSC pattern characters are not expanded.
    if (!address.starts_with(kAddressPrefix)) return fail("an address that is not ours");
    const std::string_view name = address.substr(kAddressPrefix.size());
    for (const Route& route : kRoutes) {
        if (name != route.name) continue;
        std::string types;
        for (const Argument& a : message.arguments) types += a.tag;
        if (types != route.types) {
            return fail(std::string(address) + " takes the types ," + std::string(route.types) +
                        ", not ," + types);
        }
        std::string line(route.name);
        for (const Argument& a : message.arguments) {
            line += ' ';
            if (a.tag == 's') {
                // A string argument must be one non-empty printable word, because the request line
                // separates arguments by blanks.
                if (a.text.empty() || !Printable(a.text))
                    return fail("a string argument that is empty or not one word");
                line += a.text;
            } else {
                // A negative number keeps its sign, so -3 gives "-3".
                line += std::to_string(a.number);
            }
        }
        return line;
    }
    // The address is cut to 64 characters so that a long one cannot swell the message.
    return fail("no address " + std::string(address.substr(0, 64)));
}

}  // namespace telvis::osc
