// The ports file: which device each of COM1..COM4 stands for, kept between runs in the user's
// configuration folder as one "COMn=DEVICE" per line, with "#" comments.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_map.h"

namespace telvis {

// $XDG_CONFIG_HOME/telvis/ports.conf, or ~/.config/telvis/ports.conf when XDG_CONFIG_HOME is
// unset or not an absolute path. Either argument may be null.
std::filesystem::path PortConfigPath(const char* xdg_config_home, const char* home);
// The same, from this process's environment.
std::filesystem::path DefaultPortConfigPath();

// The devices named in a ports file, "" for a port it does not name.
struct PortConfig {
    std::array<std::string, kLastPort> devices;
    // One line per damaged line or unreadable file: "FILE:LINE: why". A damaged line is left
    // out; the rest of the file still counts.
    std::vector<std::string> problems;
};

// The most of a ports file that is read (a few lines are a few hundred bytes), and the most
// damaged lines reported one by one; the rest are counted in one more line.
inline constexpr size_t kPortConfigLimit = 64 * 1024;
inline constexpr size_t kPortConfigProblemLimit = 20;

// A missing file is an empty configuration, not a problem. Only a regular file is read, and
// only up to kPortConfigLimit: anything else (a named pipe, a device, a larger file) is one
// problem and an empty configuration, found without waiting.
PortConfig ReadPortConfig(const std::filesystem::path& file);
// The same for the file's text; `name` is the file as the problems name it.
PortConfig ParsePortConfig(std::string_view text, const std::string& name);

// The text of a ports file with `devices` in it: the file's own lines kept as they are
// (comments, blank lines, lines it does not understand), the line of each port that names a
// device changed where the device differs, and a line added, in port order, for each port the
// text did not set. An empty text gets a heading of comments first.
std::string EditPortConfig(std::string_view text,
                           const std::array<std::string, kLastPort>& devices);

// Writes the ports that name a device into the file, editing it as EditPortConfig does and
// replacing it in one step (a temporary file in the same folder renamed over it), so that a
// crash never leaves half a file. A file that is a symbolic link stays one (the file it points
// at is replaced), and the file keeps its permissions. Makes the folder. Throws
// std::runtime_error naming the file and the system's reason; a file that is not a regular one
// or is too large to be read is left as it is.
void WritePortConfig(const std::filesystem::path& file,
                     const std::array<std::string, kLastPort>& devices);

// The ports of one run: the file's choices, then --port on top for this run alone.
class PortSetup {
public:
    PortSetup(PortMap& map, std::filesystem::path file) : map_(map), file_(std::move(file)) {}

    // Puts the file's devices into the map; returns its problems, for the one report at start.
    std::vector<std::string> Load();
    // --port: used for this run, never written to the file.
    void Override(const PortAssignment& assignment);
    // The devices chosen for COM1..COM4: each one that differs from what the port uses now, or
    // that names a port's default nobody had chosen, is used from the next opening on and kept
    // in the file; empty entries change nothing. Throws
    // std::runtime_error when the file cannot be written; the new devices are in use anyway.
    void Apply(const std::array<std::string, kLastPort>& devices);

    // Whether the port's device was given, by the ports file or --port, rather than left as the
    // built-in default.
    bool Given(int port) const;
    const PortMap& map() const { return map_; }
    const std::filesystem::path& file() const { return file_; }

private:
    PortMap& map_;
    std::filesystem::path file_;
    std::array<std::string, kLastPort> kept_;   // as in the file; "" where it names nothing
    std::array<bool, kLastPort> overridden_{};  // given by --port
};

}  // namespace telvis
