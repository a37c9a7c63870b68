/*
 * Decodes the bytes sent to the instrument into commands and keeps the instrument state they leave
 * behind. Feed takes one byte at a time: a pending level prefix claims the byte as its value, a
 * prefix byte is held, and any other byte is looked up in the position table or among the cursor,
 * recall and terminator codes. Complete counts and builds each finished command, and Report reads
 * the accumulated state. The state and the held prefix persist between calls, so a prefix and its
 * value may arrive in separate Feed calls.
 */
#include "protocol/command_decoder.h"

#include "protocol/commands.h"

namespace telvis::instrument {

namespace {

// One single-byte command: the setting it changes and the position name stored into that setting.
struct Position {
    uint8_t code;
    Setting setting;
    const char* name;
};

// The one-byte commands, named as the panel's labels name them.
constexpr Position kPositions[] = {
    {code::SWEEP_H, kSweep, "H"},
    {code::SWEEP_V, kSweep, "V"},
    {code::SWEEP_HMAG, kSweep, "HMAG"},
    {code::SWEEP_VMAG, kSweep, "VMAG"},
    {code::SWEEP_2H, kSweep, "2H"},
    {code::SWEEP_2V, kSweep, "2V"},
    {code::FILTER_FLAT, kFilter, "FLAT"},
    {code::FILTER_LPASS, kFilter, "LPASS"},
    {code::FILTER_CPASS, kFilter, "CPASS"},
    {code::VERT_GAIN_1, kVertGain, "X1"},
    {code::VERT_GAIN_VAR, kVertGain, "VAR"},
    {code::PHASE_GAIN_100, kPhaseGain, "100%"},
    {code::PHASE_GAIN_75, kPhaseGain, "75%"},
    {code::PHASE_GAIN_M, kPhaseGain, "M"},
    {code::MIX_NORM, kMix, "NORM"},
    {code::MIX_MIX, kMix, "MIX"},
    {code::MIX_BLK, kMix, "BLK"},
    {code::AUDIO_ON, kAudio, "ON"},
    {code::AUDIO_OFF, kAudio, "OFF"},
    {code::METER_PPM, kMeter, "PPM"},
    {code::METER_VU, kMeter, "VU"},
    {code::FORMAT_WFM, kFormat, "WFM"},
    {code::FORMAT_VEC, kFormat, "VEC"},
    {code::FORMAT_BOTH, kFormat, "BOTH"},
    {code::FORMAT_TOP, kFormat, "TOP"},
    {code::FORMAT_BTM, kFormat, "BTM"},
    {code::SIZE_1, kSize, "1"},
    {code::SIZE_2, kSize, "2"},
    {code::DISPLAY_ON, kDisplay, "ON"},
    {code::DISPLAY_OFF, kDisplay, "OFF"},
    {code::INPUT_A, kInput, "A"},
    {code::INPUT_B, kInput, "B"},
    {code::SYNC_INT, kSync, "INT"},
    {code::SYNC_EXT, kSync, "EXT"},
    {code::SYNC_HFT, kSync, "HFT"},
    {code::CAL_ON, kCal, "ON"},
    {code::CAL_OFF, kCal, "OFF"},
    {code::PAL_SW_ON, kPalSw, "ON"},
    {code::PAL_SW_OFF, kPalSw, "OFF"},
    {code::PERSIST_RUN, kPersistence, "RUN"},
    {code::PERSIST_FRZ, kPersistence, "FRZ"},
    {code::PERSIST_STORE, kPersistence, "STORE"},
};

// Indexed by the Setting enumerators, so this must list the names in the enum's order and have
// exactly kSettingCount entries.
constexpr const char* kSettingNames[kSettingCount] = {
    "sync",  "cal",     "format",     "size",        "mix",   "input",  "filter", "vert gain",
    "sweep", "display", "phase gain", "persistence", "meter", "pal sw", "audio",
};

// Indexed by the Level enumerators, in the enum's order.
constexpr const char* kLevelNames[kLevelCount] = {"graticule", "vertical position", "phase",
                                                  "left gain", "right gain"};

// The level a prefix byte introduces, or nullopt for any other byte. Feed uses it both to spot a
// prefix and to recover the level of the prefix it is holding.
std::optional<Level> PrefixLevel(uint8_t byte) {
    switch (byte) {
        case code::GRAT_PREFIX:
            return kGraticule;
        case code::SHIFT_PREFIX:
            return kVerticalPosition;
        case code::PHASE_PREFIX:
            return kPhase;
        case code::LEFT_GAIN_PREFIX:
            return kLeftGain;
        case code::RIGHT_GAIN_PREFIX:
            return kRightGain;
        default:
            return std::nullopt;
    }
}

// Gives a positive number an explicit plus sign: 3 becomes "+3", 0 stays "0", and -2 stays "-2"
// because to_string supplies the minus.
std::string Signed(int n) {
    std::string s = n > 0 ? "+" : "";
    s += std::to_string(n);
    return s;
}

}  // namespace

// s must be below kSettingCount; the array is indexed without a check.
const char* SettingName(Setting s) {
    return kSettingNames[s];
}
const char* LevelName(Level l) {
    return kLevelNames[l];
}

std::optional<Level> Decoder::AwaitedLevel() const {
    return prefix_ ? PrefixLevel(*prefix_) : std::nullopt;
}

// Every finished command goes through here, including terminators and unknown bytes, so `commands`
// counts them all.
Command Decoder::Complete(std::vector<uint8_t> bytes, std::string text) {
    ++state_.commands;
    return {std::move(bytes), std::move(text)};
}

// The branches are tried in order. The held prefix comes first, so the byte after a prefix is
// always taken as its value, even when it is itself a prefix, the terminator or an unknown code.
std::optional<Command> Decoder::Feed(uint8_t byte) {
    if (prefix_) {
        const uint8_t prefix = *prefix_;
        // The prefix is cleared before decoding so that the next byte starts a fresh command.
        prefix_.reset();
        // The dereference holds because prefix_ is only ever set to a byte that PrefixLevel
        // accepts.
        const Level level = *PrefixLevel(prefix);
        state_.levels[level] = byte;
        std::string text = std::string(LevelName(level)) + " " + std::to_string(byte);
        // An audio gain byte carries the gain halved in its low 7 bits; the left one also
        // carries input A in bit 7.
        if (level == kLeftGain) {
            // Example: left gain byte 197 (0xC5) has low bits 69 and bit 7 set, giving "left gain
            // 197 (half gain 69, input A)".
            text += " (half gain " + std::to_string(byte & 0x7F) + ", input " +
                    ((byte & 0x80) ? "A" : "B") + ")";
        } else if (level == kRightGain) {
            text += " (half gain " + std::to_string(byte & 0x7F) +
                    ((byte & 0x80) ? ", bit 7 set" : "") + ")";
        }
        return Complete({prefix, byte}, std::move(text));
    }
    // A prefix completes nothing yet; Feed returns nullopt and the value is decoded on the next
    // call.
    if (PrefixLevel(byte)) {
        prefix_ = byte;
        return std::nullopt;
    }
    // A linear search in which the first entry with a matching code wins.
    for (const Position& p : kPositions) {
        if (p.code == byte) {
            state_.settings[p.setting] = p.name;
            return Complete({byte}, std::string(SettingName(p.setting)) + " " + p.name);
        }
    }
    // Codes outside the position table. Any byte not named here is counted as unknown but still
    // returned as a command.
    switch (byte) {
        case TERMINATOR:
            ++state_.terminators;
            return Complete({byte}, "terminator");
        case code::PHASE_RECALL:
            // Phase recall sets the phase level to 128 without any value byte.
            state_.levels[kPhase] = 128;
            return Complete({byte}, "phase recall (phase 128)");
        case code::CURSOR_RIGHT:
            // The pre-increment makes the text show the new position: starting at 0, one right
            // step reads "cursor right (+1)".
            return Complete({byte}, "cursor right (" + Signed(++state_.cursor) + ")");
        case code::CURSOR_LEFT:
            return Complete({byte}, "cursor left (" + Signed(--state_.cursor) + ")");
        case code::HORZ_RECALL:
            state_.cursor = 0;
            return Complete({byte}, "horizontal recall (cursor 0)");
        default:
            ++state_.unknown;
            return Complete({byte}, "unknown byte " + std::to_string(byte));
    }
}

// Bytes may be split across calls in any way. A prefix that is the last byte of one vector takes
// the first byte of the next vector as its value.
std::vector<Command> Decoder::Feed(const std::vector<uint8_t>& bytes) {
    std::vector<Command> out;
    for (uint8_t b : bytes) {
        if (auto c = Feed(b)) out.push_back(std::move(*c));
    }
    return out;
}

// Settings never set print "-", and so do levels with no value yet, for example "sync: -".
std::string Decoder::Report() const {
    std::string r;
    for (int s = 0; s < kSettingCount; ++s) {
        const std::string& v = state_.settings[s];
        r +=
            std::string(SettingName(static_cast<Setting>(s))) + ": " + (v.empty() ? "-" : v) + "\n";
    }
    for (int l = 0; l < kLevelCount; ++l) {
        const auto& v = state_.levels[l];
        r += std::string(LevelName(static_cast<Level>(l))) + ": " + (v ? std::to_string(*v) : "-") +
             "\n";
    }
    r += "cursor: " + Signed(state_.cursor) + "\n";
    r += "commands: " + std::to_string(state_.commands) +
         ", terminators: " + std::to_string(state_.terminators) +
         ", unknown bytes: " + std::to_string(state_.unknown) +
         (prefix_ ? ", a prefix still waits for its value" : "") + "\n";
    return r;
}

}  // namespace telvis::instrument
