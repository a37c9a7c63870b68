#include "link/port_config.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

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

PortConfig ReadPortConfig(const fs::path& file) {
    PortConfig config;
    std::error_code error;
    if (!fs::exists(file, error)) return config;
    std::ifstream in(file);
    if (!in || fs::is_directory(file, error)) {
        config.problems.push_back(
            file.string() + ": cannot be read: " +
            (fs::is_directory(file, error) ? std::string("is a folder") : std::strerror(errno)));
        return config;
    }
    std::array<int, kLastPort> set_on{};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto problem = [&](const std::string& why) {
            config.problems.push_back(file.string() + ":" + std::to_string(number) + ": " + why);
        };
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#') continue;
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            problem("expected COMn=DEVICE, found \"" + text + "\"");
            continue;
        }
        const std::string key = Trim(text.substr(0, eq));
        const std::string device = Trim(text.substr(eq + 1));
        const int port = PortOf(key);
        if (port == 0) {
            problem("\"" + key + "\" is not one of COM1 to COM4");
            continue;
        }
        if (device.empty()) {
            problem(key + " names no device");
            continue;
        }
        try {
            CheckDevice(device);  // a network address must be a whole one
        } catch (const std::invalid_argument& e) {
            problem(e.what());
            continue;
        }
        if (set_on[port - 1] != 0) {
            problem(PortName(port) + " was already set on line " +
                    std::to_string(set_on[port - 1]) + "; this line is ignored");
            continue;
        }
        set_on[port - 1] = number;
        config.devices[port - 1] = device;
    }
    return config;
}

void WritePortConfig(const fs::path& file, const std::array<std::string, kLastPort>& devices) {
    const auto fail = [&](const std::string& what) {
        return std::runtime_error("cannot write " + file.string() + ": " + what);
    };
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) throw fail(error.message());

    std::string text =
        "# The serial device behind each port of telvis, one COMn=DEVICE per line.\n"
        "# Written by OPTIONS > SERIAL DEVICES...; --port N=DEVICE overrides a line for one run.\n";
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const std::string& device = devices[n - kFirstPort];
        if (!device.empty()) text += PortName(n) + "=" + device + "\n";
    }

    std::string temp = (file.parent_path() / (file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw fail(std::strerror(errno));
    const char* at = text.data();
    size_t left = text.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    if (err == 0 && ::fchmod(fd, 0644) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw fail(std::strerror(err));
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
        if (device.empty() || device == map_.Device(n)) continue;
        map_.SetDevice(n, device);
        kept_[n - kFirstPort] = device;
        changed = true;
    }
    if (changed) WritePortConfig(file_, kept_);
}

}  // namespace telvis
