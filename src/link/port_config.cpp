#include "link/port_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "files/files.h"
#include "link/net_address.h"

namespace telvis {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The port number of "COM1".."COM4", whatever the case of the letters; 0 for anything else.
int PortOf(const std::string& key) {
    if (key.size() != 4) return 0;
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper.compare(0, 3, "COM") != 0) return 0;
    const int n = upper[3] - '0';
    return n >= kFirstPort && n <= kLastPort ? n : 0;
}

}  // namespace

fs::path PortConfigPath(const char* xdg_config_home, const char* home) {
    fs::path base;
    if (xdg_config_home != nullptr && fs::path(xdg_config_home).is_absolute()) {
        base = xdg_config_home;
    } else {
        base = fs::path(home != nullptr ? home : "") / ".config";
    }
    return base / "telvis" / "ports.conf";
}

fs::path DefaultPortConfigPath() {
    return PortConfigPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

namespace {

// One line of a ports file as it is understood: the port it sets (0 for none: a comment, a blank
// or damaged line) and the device, or why the line is damaged.
struct PortLine {
    int port = 0;
    std::string key;  // as written, for the messages
    std::string device;
    std::string problem;
};

// The text between quotes, made printable. Built by push_back and append: GCC 12 at -O2
// warns falsely (-Wrestrict) on a literal joined in front of a temporary string.
std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.push_back('"');
    quoted.append(Printable(text));
    quoted.push_back('"');
    return quoted;
}

PortLine ParseLine(std::string_view line) {
    PortLine parsed;
    const std::string text = Trim(std::string(line));
    if (text.empty() || text[0] == '#') return parsed;
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
        parsed.problem = "expected COMn=DEVICE, found " + Quoted(text);
        return parsed;
    }
    parsed.key = Trim(text.substr(0, eq));
    parsed.device = Trim(text.substr(eq + 1));
    parsed.port = PortOf(parsed.key);
    if (parsed.port == 0) {
        parsed.problem = Quoted(parsed.key) + " is not one of COM1 to COM4";
    } else if (parsed.device.empty()) {
        parsed.problem = parsed.key + " names no device";
    } else {
        try {
            CheckGivenDevice(parsed.device);  // a network address must be a whole one
        } catch (const std::invalid_argument& e) {
            parsed.problem = Printable(e.what());
        }
    }
    return parsed;
}

// Calls `each` with every line of `text` and its number from 1; a last line without its line
// feed counts too.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
    int number = 1;
    while (!text.empty()) {
        const auto end = text.find('\n');
        each(text.substr(0, end), number++);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The text of the ports file, read without waiting and only from a regular file of at most
// kPortConfigLimit bytes. False when there is no file; throws std::runtime_error saying why a
// file that is there cannot be read.
bool ReadConfigText(const fs::path& file, std::string& text) {
    std::error_code error;
    if (fs::is_directory(file, error)) throw std::runtime_error("is a folder");
    const auto read = files::ReadStart(file, kPortConfigLimit + 1, files::Links::Follow);
    if (!read) return false;
    if (read->size() > kPortConfigLimit) {
        throw std::runtime_error("larger than " + std::to_string(kPortConfigLimit / 1024) +
                                 " KB, too large for a ports file");
    }
    text.assign(read->begin(), read->end());
    return true;
}

// The file a path finally names: a link stays a link, and the file is written beside the file it
// points at. A link that points at nothing names the file to make.
fs::path FollowLinks(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
        const fs::path target = fs::read_symlink(path, error);
        if (error) throw std::runtime_error(error.message());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    throw std::runtime_error(std::strerror(ELOOP));
}

}  // namespace

PortConfig ParsePortConfig(std::string_view text, const std::string& name) {
    PortConfig config;
    std::array<int, kLastPort> set_on{};
    size_t damaged = 0;
    ForEachLine(text, [&](std::string_view line, int number) {
        PortLine parsed = ParseLine(line);
        if (parsed.problem.empty() && parsed.port != 0 && set_on[parsed.port - 1] != 0) {
            parsed.problem = PortName(parsed.port) + " was already set on line " +
                             std::to_string(set_on[parsed.port - 1]) + "; this line is ignored";
        }
        if (!parsed.problem.empty()) {
            if (++damaged <= kPortConfigProblemLimit)
                config.problems.push_back(name + ":" + std::to_string(number) + ": " +
                                          parsed.problem);
            return;
        }
        if (parsed.port == 0) return;
        set_on[parsed.port - 1] = number;
        config.devices[parsed.port - 1] = std::move(parsed.device);
    });
    if (damaged > kPortConfigProblemLimit) {
        config.problems.push_back(name + ": " + std::to_string(damaged - kPortConfigProblemLimit) +
                                  " more damaged lines");
    }
    return config;
}

PortConfig ReadPortConfig(const fs::path& file) {
    std::string text;
    try {
        if (!ReadConfigText(file, text)) return {};
    } catch (const std::runtime_error& e) {
        PortConfig config;
        config.problems.push_back(file.string() + ": cannot be read: " + e.what());
        return config;
    }
    return ParsePortConfig(text, file.string());
}

std::string EditPortConfig(std::string_view text,
                           const std::array<std::string, kLastPort>& devices) {
    // The file's lines, each with the port it sets: the first line that names the port, as
    // reading the file takes it (a damaged one included, which the new device mends).
    std::vector<std::string> lines;
    std::vector<int> sets;
    std::array<bool, kLastPort> seen{};
    ForEachLine(text, [&](std::string_view line, int) {
        const PortLine parsed = ParseLine(line);
        const bool first = parsed.port != 0 && !seen[parsed.port - 1];
        if (first) seen[parsed.port - 1] = true;
        lines.emplace_back(line);
        sets.push_back(first ? parsed.port : 0);
    });
    if (lines.empty()) {
        lines = {"# The serial device behind each port of telvis, one COMn=DEVICE per line.",
                 "# Written by OPTIONS > SERIAL DEVICES...; --port N=DEVICE overrides a line for "
                 "one run."};
        sets = {0, 0};
    }
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const std::string& device = devices[n - kFirstPort];
        if (device.empty()) continue;
        const std::string line = PortName(n) + "=" + device;
        const auto at = std::find(sets.begin(), sets.end(), n);
        if (at != sets.end()) {
            std::string& old = lines[static_cast<size_t>(at - sets.begin())];
            if (ParseLine(old).device == device) continue;  // kept as the user wrote it
            const bool crlf = !old.empty() && old.back() == '\r';
            old = crlf ? line + '\r' : line;
            continue;
        }
        // After the line of the nearest port below, else before the nearest above, else last.
        size_t place = lines.size();
        int below = 0, above = kLastPort + 1;
        for (size_t i = 0; i < sets.size(); ++i) {
            if (sets[i] != 0 && sets[i] < n && sets[i] > below) below = sets[i], place = i + 1;
        }
        for (size_t i = 0; below == 0 && i < sets.size(); ++i) {
            if (sets[i] > n && sets[i] < above) above = sets[i], place = i;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place), line);
        sets.insert(sets.begin() + static_cast<std::ptrdiff_t>(place), n);
    }
    std::string out;
    for (const std::string& line : lines) out += line + '\n';
    return out;
}

void WritePortConfig(const fs::path& given, const std::array<std::string, kLastPort>& devices) {
    const auto fail = [&](const std::string& what) {
        return std::runtime_error("cannot write " + given.string() + ": " + what);
    };
    fs::path file;
    std::string old;
    try {
        file = FollowLinks(given);
        ReadConfigText(file, old);
    } catch (const std::runtime_error& e) {
        throw fail(e.what());
    }
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) throw fail(error.message());
    const std::string text = EditPortConfig(old, devices);
    try {
        files::Replace(file, text);
    } catch (const files::FileError& e) {
        throw fail(e.what());
    }
}

std::vector<std::string> PortSetup::Load() {
    PortConfig config = ReadPortConfig(file_);
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        std::string& device = config.devices[n - kFirstPort];
        if (!device.empty()) map_.SetDevice(n, device);
    }
    kept_ = std::move(config.devices);
    return config.problems;
}

void PortSetup::Override(const PortAssignment& assignment) {
    map_.SetDevice(assignment.port, assignment.device);
    overridden_[static_cast<size_t>(assignment.port - kFirstPort)] = true;
}

bool PortSetup::Given(int port) const {
    if (port < kFirstPort || port > kLastPort) return false;
    const auto i = static_cast<size_t>(port - kFirstPort);
    return overridden_[i] || !kept_[i].empty();
}

void PortSetup::Apply(const std::array<std::string, kLastPort>& devices) {
    bool changed = false;
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const std::string& device = devices[n - kFirstPort];
        // The default's own path, chosen, is a choice all the same.
        if (device.empty() || (device == map_.Device(n) && map_.Chosen(n))) continue;
        map_.SetDevice(n, device);
        kept_[n - kFirstPort] = device;
        changed = true;
    }
    if (changed) WritePortConfig(file_, kept_);
}

}  // namespace telvis
