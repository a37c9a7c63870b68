// The instrument's side of the line: turns the bytes the panel sends into commands and keeps
// the settings they leave the instrument in. The emulator prints with it and the trace names
// each byte sent with it, so both read the command table the same way. Byte streams may arrive in
// any pieces; a level prefix takes the next byte as its value whatever that byte is, even one that
// arrives later.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvis::instrument {

// The instrument's switches, each holding the name of its position.
enum Setting {
    kSync,
    kCal,
    kFormat,
    kSize,
    kMix,
    kInput,
    kFilter,
    kVertGain,
    kSweep,
    kDisplay,
    kPhaseGain,
    kPersistence,
    kMeter,
    kPalSw,
    kAudio,
    kSettingCount
};

// The levels set by a prefix and its value byte.
enum Level { kGraticule, kVerticalPosition, kPhase, kLeftGain, kRightGain, kLevelCount };

struct InstrumentState {
    std::array<std::string, kSettingCount> settings;  // "" until first set
    std::array<std::optional<int>, kLevelCount> levels;
    int cursor = 0;  // steps right of the last horizontal recall (negative: left)
    long commands = 0;
    long terminators = 0;
    long unknown = 0;
};

struct Command {
    std::vector<uint8_t> bytes;
    std::string text;  // "sync EXT", "graticule 78", "unknown byte 7"
};

const char* SettingName(Setting s);
const char* LevelName(Level l);

class Decoder {
public:
    // Takes one byte; returns the command it completes, or nothing when it is a level prefix
    // waiting for its value.
    std::optional<Command> Feed(uint8_t byte);
    std::vector<Command> Feed(const std::vector<uint8_t>& bytes);
    bool AwaitingValue() const { return prefix_.has_value(); }
    // The level whose prefix came last and waits for its value byte.
    std::optional<Level> AwaitedLevel() const;
    const InstrumentState& state() const { return state_; }
    // Every setting and level, one "name: value" per line.
    std::string Report() const;

private:
    Command Complete(std::vector<uint8_t> bytes, std::string text);
    InstrumentState state_;
    std::optional<uint8_t> prefix_;
};

}  // namespace telvis::instrument
