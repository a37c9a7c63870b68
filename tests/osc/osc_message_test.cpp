// The OSC parser against what a network can send: a table of malformed datagrams, each refused
// with its reason; the messages of every address of ours as the request lines the grammar then
// checks; and random damage to good datagrams, which may never crash the parser nor let through
// anything but a well-formed message.
#include "osc/osc_message.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/request.h"

namespace telvis::osc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length comes from the view, so a std::string built with an explicit size keeps its embedded
// NULs, while a plain literal stops at its first NUL.
Bytes B(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The left operand is taken by value, so kPress + B("x") builds a new packet and leaves kPress
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Message Msg(std::string address, std::vector<Argument> arguments = {}) {
    return {std::move(address), std::move(arguments)};
}
// The field that the tag does not use is set to 0 or left empty.
Argument S(std::string text) {
    return {.tag = 's', .number = 0, .text = std::move(text)};
}
Argument I(std::int32_t number) {
    return {.tag = 'i', .number = number, .text = {}};
}

// The address "/telvis/press" is 13 characters, padded with 3 NULs to 16. The tags ",s" and 2 NULs
// bring it to 20, and "SYN" with 1 NUL brings it to 24 bytes, a multiple of 4.
const Bytes kPress = B(std::string("/telvis/press\0\0\0,s\0\0SYN\0", 24));

TEST(OscMessage, ParsesTheBytesOfTheFormat) {
    std::string why;
    const auto press = ParseMessage(kPress, &why);
    ASSERT_TRUE(press) << why;
    EXPECT_EQ(*press, Msg("/telvis/press", {S("SYN")}));
    // An int32 is big-endian; a string of a multiple of 4 characters still takes a whole word
    // of NULs.
    const Bytes level = B(std::string("/telvis/level\0\0\0,si\0phase\0\0\0\xff\xff\xff\xfe", 32));
    const auto parsed = ParseMessage(level, &why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_EQ(*parsed, Msg("/telvis/level", {S("phase"), I(-2)}));
    // Encoding the parsed message must give back the same 32 bytes, so the parser keeps everything
    // needed to rebuild the datagram.
    EXPECT_EQ(EncodeMessage(*parsed), level);
    // 258 is 0x00000102, so the int32 is written as 00 00 01 02. "left", like the 12-character
    // address, is 4 characters and takes four NULs.
    EXPECT_EQ(EncodeMessage(Msg("/telvis/gain", {S("left"), I(258)})),
              B(std::string("/telvis/gain\0\0\0\0,si\0left\0\0\0\0\0\0\x01\x02", 32)));
}

// Each case matches only a fragment of the reason, which pins the check that refused the packet
// without fixing its full wording.
TEST(OscMessage, RefusesMalformedDatagrams) {
    // This is the 16-byte padded address of kPress, reused to build packets whose fault lies after
    // the address.
    const std::string press_address("/telvis/press\0\0\0", 16);
    struct Case {
        const char* what;
        Bytes packet;
        const char* why;
    };
    // Both "too long" rows show that the size bound is checked even when the bytes would otherwise
    // parse. The second row is a correct encoding of a 600-character argument.
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"cut inside the address", B("/tel"), "without its NUL"},
        {"length not a multiple of 4", kPress + B("x"), "multiple of 4"},
        {"a bundle", B(std::string("#bundle\0\0\0\0\0\0\0\0\x01\0\0\0\x18", 20)) + kPress,
         "bundle"},
        {"no slash", B(std::string("telvis/press\0\0\0\0,s\0\0SYN\0", 24)), "no address"},
        {"address without NUL", B("/telvis/press/aa"), "address without its NUL"},
        {"address padding not NUL", B(std::string("/telvis/press\0\0x,s\0\0SYN\0", 24)),
         "address without its NUL"},
        {"address with a blank", B(std::string("/telvis/pr ss\0\0\0,s\0\0SYN\0", 24)), "blanks"},
        {"address with a control character",
         B(std::string("/telvis/pr\x01ss\0\0\0,s\0\0SYN\0", 24)), "control"},
        {"no type tags (the old form)", B(press_address), "no type tags"},
        {"no type tags, the argument only", B(press_address + std::string("SYN\0", 4)),
         "no type tags"},
        {"type tags without NUL", B(press_address + ",sss"), "type tags without"},
        {"type tags padding not NUL", B(press_address + std::string(",s\0x", 4)),
         "type tags without"},
        {"a float", B(press_address + std::string(",f\0\0\x3f\x80\0\0", 8)), "a type other"},
        {"a blob", B(press_address + std::string(",b\0\0\0\0\0\0", 8)), "a type other"},
        {"an int32 cut short", B(press_address + std::string(",i\0\0", 4)), "int32 cut short"},
        {"two int32s, one there", B(press_address + std::string(",ii\0\0\0\0\x01", 8)),
         "int32 cut short"},
        {"a string without NUL", B(press_address + std::string(",s\0\0SYNC", 8)),
         "a string without"},
        {"a string cut short", B(press_address + std::string(",s\0\0", 4)), "a string without"},
        {"string padding not NUL", B(press_address + std::string(",s\0\0SY\0x", 8)),
         "a string without"},
        {"bytes after the arguments", kPress + B(std::string("\0\0\0\x01", 4)), "bytes after"},
        {"too long", kPress + Bytes(kMaxPacket, 0), "too long"},
        {"too long, well formed", EncodeMessage(Msg("/telvis/press", {S(std::string(600, 'A'))})),
         "too long"},
    };
    for (const Case& c : cases) {
        std::string why;
        // why is fresh on each pass, so a reason left over from an earlier case cannot satisfy the
        // find.
        EXPECT_FALSE(ParseMessage(c.packet, &why)) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
}

// Every address of ours gives the request line of telvis-ctl's words, which the one grammar then
// takes or refuses as it does for telvis-ctl.
TEST(OscMessage, AddressesBecomeTheRequestsOfTheGrammar) {
    struct Case {
        Message message;
        // An empty line means RequestLine itself refuses the message; the grammar is then never
        // asked.
        std::string line;  // empty: refused before the grammar
        bool taken;        // by the grammar
    };
    // The grammar's ranges show at their edges: recall 3 is taken and recall 9 refused, level 40
    // taken and 256 refused, hold 500 taken and 10001 refused.
    const Case cases[] = {
        {Msg("/telvis/press", {S("SYN")}), "press SYN", true},
        {Msg("/telvis/press", {S("recall_horz")}), "press recall_horz", true},
        {Msg("/telvis/press", {S("NOPE")}), "press NOPE", false},
        {Msg("/telvis/recall", {I(3)}), "recall 3", true},
        {Msg("/telvis/recall", {I(9)}), "recall 9", false},
        {Msg("/telvis/save", {I(-1)}), "save -1", false},
        {Msg("/telvis/level", {S("phase"), I(40)}), "level phase 40", true},
        {Msg("/telvis/level", {S("phase"), I(256)}), "level phase 256", false},
        {Msg("/telvis/gain", {S("left"), I(254)}), "gain left 254", true},
        {Msg("/telvis/gain", {S("middle"), I(1)}), "gain middle 1", false},
        {Msg("/telvis/port", {I(4)}), "port 4", true},
        {Msg("/telvis/port", {I(5)}), "port 5", false},
        {Msg("/telvis/beep", {S("off")}), "beep off", true},
        {Msg("/telvis/beep", {S("loud")}), "beep loud", false},
        {Msg("/telvis/hold", {S("GRAT_UP_COM"), I(500)}), "hold GRAT_UP_COM 500", true},
        {Msg("/telvis/hold", {S("GRAT_UP_COM"), I(10001)}), "hold GRAT_UP_COM 10001", false},
        {Msg("/telvis/step", {S("PHASE_CW_COM"), I(3)}), "step PHASE_CW_COM 3", true},
        {Msg("/telvis/step", {S("PHASE_CW_COM"), I(256)}), "step PHASE_CW_COM 256", false},
        {Msg("/telvis/step", {S("SYN"), I(1)}), "step SYN 1", false},
        {Msg("/telvis/step", {S("PHASE_CW_COM")}), "", false},
        {Msg("/telvis/set", {S("MIX"), I(3)}), "set MIX 3", true},
        {Msg("/telvis/set", {S("MIX"), I(4)}), "set MIX 4", false},
        {Msg("/telvis/set", {S("H"), I(1)}), "set H 1", false},
        // Refused before the grammar: not ours, wrong types, not one word.
        {Msg("/telvis/state"), "", false},
        {Msg("/telvis/raise"), "", false},
        {Msg("/telvis/pres*", {S("SYN")}), "", false},
        {Msg("/TELVIS/press", {S("SYN")}), "", false},
        {Msg("/telvis/press/x", {S("SYN")}), "", false},
        {Msg("/other/press", {S("SYN")}), "", false},
        {Msg("/telvis/press"), "", false},
        {Msg("/telvis/press", {I(1)}), "", false},
        {Msg("/telvis/press", {S("SYN"), S("SYN")}), "", false},
        {Msg("/telvis/level", {I(40), S("phase")}), "", false},
        {Msg("/telvis/recall", {S("3")}), "", false},
        {Msg("/telvis/press", {S("SYN recall")}), "", false},
        {Msg("/telvis/press", {S("")}), "", false},
        {Msg("/telvis/press", {S("SYN\t")}), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.address + " " + c.line);
        // Through the bytes, as a sender sends it.
        std::string why;
        // Each message is encoded and parsed back first, so every case also checks that its
        // arguments survive the round trip.
        const auto message = ParseMessage(EncodeMessage(c.message), &why);
        ASSERT_TRUE(message) << why;
        const auto line = RequestLine(*message, &why);
        // For refused messages, a reason must be set; continue skips the grammar check, which has
        // no line to work on.
        if (c.line.empty()) {
            EXPECT_FALSE(line);
            EXPECT_FALSE(why.empty());
            continue;
        }
        ASSERT_TRUE(line) << why;
        EXPECT_EQ(*line, c.line);
        // The grammar parses exactly the line that RequestLine produced, so a case passes only if
        // both the mapping and the grammar agree with the row.
        EXPECT_EQ(ParseAction(*line, &why).has_value(), c.taken) << why;
    }
}

// Hold parses as a Press action whose number is the time in ms. The rows bound it from 1 to 10000
// inclusive, and take the keyword and the arrow name in either case.
TEST(OscMessage, HoldGrammar) {
    struct Case {
        const char* line;
        bool taken;
        // These defaults fill the refused rows and are never compared.
        Arrow arrow = Arrow::GRAT_UP_COM;
        int ms = 0;
    };
    const Case cases[] = {
        {"hold GRAT_UP_COM 500", true, Arrow::GRAT_UP_COM, 500},
        {"HOLD right_aud_dwn 1", true, Arrow::RIGHT_AUD_DWN, 1},
        {"hold PHASE_CW_COM 10000", true, Arrow::PHASE_CW_COM, 10000},
        {"hold PHASE_CW_COM 10001", false},
        {"hold PHASE_CW_COM 0", false},
        {"hold PHASE_CW_COM -5", false},
        {"hold PHASE_CW_COM 5x", false},
        {"hold SYN 5", false},
        {"hold GRAT_UP_COM", false},
        {"hold GRAT_UP_COM 5 5", false},
        {"press GRAT_UP_COM 5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string why;
        const std::optional<Action> hold = ParseAction(c.line, &why);
        ASSERT_EQ(hold.has_value(), c.taken) << why;
        if (hold) {
            EXPECT_EQ(hold->kind, Action::Kind::Press);
            EXPECT_EQ(hold->arrow, c.arrow);
            EXPECT_EQ(hold->number, c.ms);  // the queue releases it after that many ms
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

// Good datagrams damaged at random: cut, grown, bytes changed. Whatever the parser takes must
// be the one well-formed encoding of what it returns.
TEST(OscMessage, DamagedDatagramsNeverPassMalformed) {
    // The seeds cover a string only, a string with an int32, and an int32 only, so damage lands in
    // each kind of argument.
    const std::vector<Bytes> seeds = {
        kPress,
        EncodeMessage(Msg("/telvis/level", {S("graticule"), I(128)})),
        EncodeMessage(Msg("/telvis/hold", {S("SHIFTDWN_COM"), I(10000)})),
        EncodeMessage(Msg("/telvis/recall", {I(2)})),
    };
    // The fixed seed makes the 20000 rounds the same on every run, so a failure repeats.
    std::mt19937 random(28);
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes packet = seeds[random() % seeds.size()];
        // Each round applies 1 to 3 damages, one after the other, to the same copy.
        const int damages = 1 + static_cast<int>(random() % 3);
        for (int d = 0; d < damages; ++d) {
            // at runs from 0 to size inclusive, so a cut may keep the whole packet and an insert
            // may append at the end.
            const size_t at = random() % (packet.size() + 1);
            // 0 cuts the packet at at and 1 inserts a random byte. 2 and 3 both overwrite, so
            // changes are twice as likely as cuts; an overwrite at the end position does nothing.
            switch (random() % 4) {
                case 0:
                    packet.resize(at);
                    break;
                case 1:
                    packet.insert(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                  static_cast<std::uint8_t>(random()));
                    break;
                default:
                    if (at < packet.size()) packet[at] = static_cast<std::uint8_t>(random());
            }
        }
        std::string why;
        const auto message = ParseMessage(packet, &why);
        if (!message) continue;
        ++taken;
        // Any packet that the parser takes must re-encode to exactly its damaged bytes. A message
        // with wrong padding or trailing bytes that got through would fail here, and the ASSERT
        // stops at the first one.
        ASSERT_EQ(EncodeMessage(*message), packet);
        (void)RequestLine(*message, &why);
    }
    EXPECT_GT(taken, 0);  // some damage leaves a message whole (an int32 changed)
}

}  // namespace
}  // namespace telvis::osc
