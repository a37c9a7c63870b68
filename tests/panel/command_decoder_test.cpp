/*
 * Feeds byte streams to a Decoder and checks three things: the text of each Command it emits, the
 * InstrumentState it keeps, and which of the 256 byte values it knows. Bytes 100, 110, 120, 140
 * and 141 are prefixes. Feed holds a prefix until the next byte, which is taken as its value even
 * when it equals the terminator or another prefix. That pending prefix survives from one Feed call
 * to the next, and AwaitingValue reports it. Every test starts from a fresh Decoder, so no state
 * carries over between cases.
 */
#include "protocol/command_decoder.h"

#include <gtest/gtest.h>

namespace telvis::instrument {
namespace {

using Bytes = std::vector<uint8_t>;

// Only each command's text is kept, in the order the decoder emitted them.
std::vector<std::string> Texts(const std::vector<Command>& commands) {
    std::vector<std::string> t;
    for (const Command& c : commands) t.push_back(c.text);
    return t;
}

TEST(Decoder, DecodesByteStreams) {
    struct Case {
        const char* what;
        std::vector<Bytes> reads;  // the stream as it arrives, piece by piece
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"a single-shot command and its terminator", {{91, 78}}, {"sync EXT", "terminator"}},
        {"a value byte equal to the terminator", {{100, 78, 78}}, {"graticule 78", "terminator"}},
        {"a value byte equal to a prefix",
         {{110, 100, 120, 120}},
         {"vertical position 100", "phase 120"}},
        {"value bytes 0, 10 and 255",
         {{100, 0, 110, 10, 120, 255}},
         {"graticule 0", "vertical position 10", "phase 255"}},
        {"a prefix and its value in two reads",
         {{100}, {78}, {78}},
         {"graticule 78", "terminator"}},
        {"a hold stream cut anywhere",
         {{132, 120}, {5, 120, 6}, {130}},
         {"cursor left (-1)", "phase 5", "phase 6", "cursor right (0)"}},
        {"left gain with input A", {{140, 130}}, {"left gain 130 (half gain 2, input A)"}},
        {"left gain with input B", {{140, 2}}, {"left gain 2 (half gain 2, input B)"}},
        {"right gain", {{141, 127}}, {"right gain 127 (half gain 127)"}},
        {"bytes outside the table",
         {{7, 131, 255, 0}},
         {"unknown byte 7", "unknown byte 131", "unknown byte 255", "unknown byte 0"}},
        {"recalls",
         {{130, 130, 133, 123}},
         {"cursor right (+1)", "cursor right (+2)", "horizontal recall (cursor 0)",
          "phase recall (phase 128)"}},
        {"the full state of the example settings",
         {{100, 128, 110, 100, 120, 128, 133, 90, 94, 60, 40,
           74,  10,  20,  1,   70,  30,  97,  52, 96, 50, 78}},
         {"graticule 128", "vertical position 100", "phase 128", "horizontal recall (cursor 0)",
          "sync INT", "cal OFF", "format WFM", "mix NORM", "input A", "filter FLAT", "vert gain X1",
          "sweep H", "display ON", "phase gain 100%", "persistence RUN", "meter PPM", "pal sw OFF",
          "audio ON", "terminator"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d;
        std::vector<std::string> got;
        // Each read is a separate Feed call. In the {100}, {78}, {78} case, the prefix ends one
        // read and takes its value from the next, and only then is the second 78 a terminator.
        for (const Bytes& read : c.reads) {
            auto part = Texts(d.Feed(read));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, c.commands);
        // Every case ends on a whole command, so no prefix may still be waiting.
        EXPECT_FALSE(d.AwaitingValue());
    }
}

TEST(Decoder, KeepsTheInstrumentsState) {
    Decoder d;
    // Two 78s stand alone and count as terminators; the 78 after 100 is graticule's value. The
    // cursor moves 130, 130, 132, which is +1 net. Byte 9 is the one unknown, and the final 120 is
    // a prefix still waiting.
    d.Feed(Bytes{91, 78, 92, 78, 62, 64, 66, 100, 78, 140, 200, 141, 3, 130, 130, 132, 99, 9, 120});
    const InstrumentState& s = d.state();
    EXPECT_EQ(s.settings[kSync], "HFT");  // the later command wins
    EXPECT_EQ(s.settings[kFormat], "BTM");
    EXPECT_EQ(s.settings[kSize], "2");
    EXPECT_EQ(s.settings[kPersistence], "STORE");
    EXPECT_EQ(s.settings[kMix], "");  // never told
    EXPECT_EQ(s.levels[kGraticule], 78);
    EXPECT_EQ(s.levels[kLeftGain], 200);
    EXPECT_EQ(s.levels[kRightGain], 3);
    EXPECT_FALSE(s.levels[kPhase].has_value());  // its value byte has not come yet
    EXPECT_TRUE(d.AwaitingValue());
    EXPECT_EQ(s.cursor, 1);
    EXPECT_EQ(s.terminators, 2);
    EXPECT_EQ(s.unknown, 1);

    // In the report an unset value shows as "-", the cursor carries its sign, and the pending
    // prefix is named as waiting for its value.
    const std::string report = d.Report();
    for (const char* line : {"sync: HFT\n", "mix: -\n", "graticule: 78\n", "phase: -\n",
                             "cursor: +1\n", "waits for its value"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
    }
}

TEST(Decoder, EveryCodeOfTheCommandSetIsKnown) {
    // Listed here from the command table, apart from the decoder's own list, so that a code
    // missing there shows as unknown; 131 is not used.
    const auto listed = [](int b) {
        return (b >= 1 && b <= 6) || (b >= 10 && b <= 12) || b == 20 || b == 21 ||
               (b >= 30 && b <= 32) || (b >= 40 && b <= 42) || (b >= 50 && b <= 53) ||
               (b >= 60 && b <= 66) || b == 70 || b == 71 || b == 74 || b == 75 || b == 78 ||
               (b >= 90 && b <= 99) || b == 123 || b == 130 || b == 132 || b == 133;
    };
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        Decoder d;
        // Feed takes a single byte as well as a vector.
        d.Feed(static_cast<uint8_t>(b));
        const bool prefix = b == 100 || b == 110 || b == 120 || b == 140 || b == 141;
        EXPECT_EQ(d.AwaitingValue(), prefix);
        // A prefix on its own emits nothing yet but still counts as known, so the unknown count
        // stays 0 for it.
        EXPECT_EQ(d.state().unknown, listed(b) || prefix ? 0 : 1);
    }
}

}  // namespace
}  // namespace telvis::instrument
