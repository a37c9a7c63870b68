// telvis-ctl: drives the panel running on a data folder, as its operator would, through the
// panel's local socket. One command per run; it answers when the panel's operation has ended.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/request.h"
#include "remote/channel.h"

namespace {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kNoPanel = 3 };

constexpr const char* kUsageText =
    "Usage: telvis-ctl [--data-dir DIR] [--timeout SECONDS] COMMAND\n"
    "Drives the telvis panel running on the data folder DIR, as its operator would.\n"
    "\n"
    "Commands:\n"
    "  press NAME                           click a control (see 'controls')\n"
    "  controls                             list the controls' names and captions\n"
    "  set NAME STATE                       a control (or SWEEP) to its state 1, 2, ... as\n"
    "                                       'state' numbers it; nothing sent if it is there\n"
    "  recall N | save N                    RECALL or SAVE memory N (1..8)\n"
    "  level graticule|vertical|phase VALUE set a level (0..255)\n"
    "  gain left|right VALUE                set an audio gain (0..254)\n"
    "  port N                               use COMn (1..4)\n"
    "  beep on|off                          the BEEP option\n"
    "  hold ARROW MS                        hold an arrow for MS ms (1..10000; see 'controls')\n"
    "  step ARROW [N]                       N whole steps of an arrow (1..255, default 1)\n"
    "  state                                print the panel's state as JSON\n"
    "  raise                                bring the main window to the front\n"
    "  list [--json]                        the panels of this user running on this host\n"
    "                                       (with --data-dir: that folder's only)\n"
    "  url                                  print the web panel's address with its token\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR     the panel's data folder (default: ~/.local/share/telvis)\n"
    "  --timeout SECONDS  how long to wait for the answer (default 60; 0: no limit)\n"
    "  --help, --version  print and exit\n"
    "\n"
    "Exit status: 0 done, 1 the operation failed (reason on stderr), 2 usage,\n"
    "3 no panel is running on the folder (or what answers is not this user's panel).\n";

// A wrong command line: one line on stderr, with what to do about it: a near name when there
// is one, else where the names are listed (controls) or the commands (--help).
int Usage(const std::string& problem) {
    if (problem.find("did you mean") != std::string::npos) {
        std::fprintf(stderr, "telvis-ctl: %s\n", problem.c_str());
    } else if (problem.rfind("no control named ", 0) == 0 ||
               problem.rfind("no arrow named ", 0) == 0) {
        std::fprintf(stderr, "telvis-ctl: %s (telvis-ctl controls lists the names)\n",
                     problem.c_str());
    } else {
        std::fprintf(stderr, "telvis-ctl: %s (telvis-ctl --help lists the commands)\n",
                     problem.c_str());
    }
    return kUsage;
}

// The panels running on other folders than `dir`, for a message that points to them.
size_t PanelsElsewhere(const std::filesystem::path& dir);

// `why` is empty when the folder's own reason says all. A script run without --data-dir
// while panels run on other folders is told how to find them.
int NoPanel(const std::filesystem::path& dir, const std::string& why, bool dir_given = true) {
    std::fprintf(stderr, "telvis-ctl: no panel is running on %s (%s)", dir.c_str(), why.c_str());
    const size_t elsewhere = dir_given ? 0 : PanelsElsewhere(dir);
    if (elsewhere > 0) {
        std::fprintf(stderr,
                     "; %zu panel%s on other folders: telvis-ctl list shows %s, and "
                     "--data-dir DIR chooses one",
                     elsewhere, elsewhere == 1 ? " runs" : "s run", elsewhere == 1 ? "it" : "them");
    }
    std::fputc('\n', stderr);
    return kNoPanel;
}

// Reads one line of answer, within `timeout_ms` (negative: no limit). False when the panel
// closed the connection first or the time ran out (`timed_out`).
bool ReadLine(int fd, int timeout_ms, std::string& line, bool& timed_out) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    char buffer[4096];
    for (;;) {
        const size_t at = line.find('\n');
        if (at != std::string::npos) {
            line.resize(at);
            return true;
        }
        int wait = -1;
        if (timeout_ms >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                timed_out = true;
                return false;
            }
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the clock above decides
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        line.append(buffer, static_cast<size_t>(n));
        if (line.size() > (1u << 20)) return false;  // no answer is that long
    }
}

// A JSON string's text, from `at` (just past its opening quote): \uXXXX kept as UTF-8.
std::string JsonText(const std::string& json, size_t at) {
    std::string text;
    while (at < json.size() && json[at] != '"') {
        char c = json[at++];
        if (c == '\\' && at < json.size()) {
            c = json[at++];
            if (c == 'n') c = '\n';
            if (c == 't') c = '\t';
            if (c == 'r') c = '\r';
            if (c == 'b') c = '\b';
            if (c == 'f') c = '\f';
            if (c == 'u' && at + 4 <= json.size()) {
                const unsigned long code = std::strtoul(json.substr(at, 4).c_str(), nullptr, 16);
                at += 4;
                if (code < 0x80) {
                    text += static_cast<char>(code);
                } else if (code < 0x800) {
                    text += static_cast<char>(0xC0 | (code >> 6));
                    text += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    text += static_cast<char>(0xE0 | (code >> 12));
                    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    text += static_cast<char>(0x80 | (code & 0x3F));
                }
                continue;
            }
        }
        text += c;
    }
    return text;
}

// The value of "key" in the panel's one-level JSON (a string's text, or a literal or an array of
// strings as written).
std::string JsonField(const std::string& json, const std::string& key) {
    const std::string quoted = '"' + key + "\":";
    const size_t at = json.find(quoted);
    if (at == std::string::npos) return {};
    const size_t value = at + quoted.size();
    if (value < json.size() && json[value] == '"') return JsonText(json, value + 1);
    if (value < json.size() && json[value] == '[') {  // an array of strings, as written
        const size_t end = json.find(']', value);
        return end == std::string::npos ? std::string() : json.substr(value, end + 1 - value);
    }
    return json.substr(value, json.find_first_of(",}", value) - value);
}

void JsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// One running panel, as telvis-ctl list shows it.
struct Listed {
    std::filesystem::path data_dir;
    telvis::PanelRecord record;
    std::string info;  // the panel's answer to "info" (JSON); empty: none came in time
};

// Asks the panel at `socket` how it stands, within a short bound: a panel busy with its window
// still answers "info" at once, so a silent one is shown as such rather than waited on.
std::string AskInfo(int fd) {
    constexpr int kInfoWaitMs = 2000;
    static const std::string request = "info\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return {};
    std::string answer;
    bool timed_out = false;
    if (!ReadLine(fd, kInfoWaitMs, answer, timed_out) || answer.rfind("ok {", 0) != 0) return {};
    return answer.substr(3);
}

// The panel running on `dir`, when one answers there as the process its lock file names.
// `stale` says that the folder's registry entry names no live panel.
std::optional<Listed> LivePanel(const std::filesystem::path& dir,
                                const std::filesystem::path& entry_socket, bool& stale) {
    stale = false;
    const auto record = telvis::ReadPanelRecord(dir / telvis::kLockFile);
    if (!record || !record->complete || record->socket.empty()) {
        stale = true;
        return std::nullopt;
    }
    if (!entry_socket.empty() && std::filesystem::path(record->socket) != entry_socket) {
        stale = true;  // the folder is now another panel's, listed by its own entry
        return std::nullopt;
    }
    const telvis::PanelConnection panel = telvis::ConnectToPanel(record->socket);
    if (panel.reach == telvis::PanelConnection::Reach::Absent) stale = true;
    if (panel.reach != telvis::PanelConnection::Reach::Connected) return std::nullopt;
    Listed listed{dir, *record, {}};
    if (panel.pid == record->pid) listed.info = AskInfo(panel.fd);
    ::close(panel.fd);
    if (panel.pid != record->pid) {
        stale = true;
        return std::nullopt;
    }
    return listed;
}

// When a send last failed (seconds since 1970, as the panel says it), in UTC; "-" for never.
std::string FailedAt(const std::string& seconds) {
    char* end = nullptr;
    const double t = std::strtod(seconds.c_str(), &end);
    if (seconds.empty() || end == seconds.c_str() || t <= 0) return "-";
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm utc{};
    char text[32];
    if (!::gmtime_r(&when, &utc) ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return "-";
    return text;
}

// data folder, COM devices (the port in use marked *), web panel, headless or windowed, busy or
// idle, the instrument's name (- when none), the line up or down (- before its first send), its
// last failure: one line each, the fields parted by tabs.
void PrintLine(const Listed& p) {
    std::string devices;
    if (p.info.empty()) {
        devices = "?";
    } else {
        const std::string port = JsonField(p.info, "port");
        for (int n = 1; n <= 4; ++n) {
            const std::string device = JsonField(p.info, "COM" + std::to_string(n));
            if (device.empty() && std::to_string(n) != port) continue;
            if (!devices.empty()) devices += ',';
            devices.append("COM").append(std::to_string(n));
            devices.append(std::to_string(n) == port ? "*=" : "=").append(device);
            // Nothing is sent to a device nobody chose (the ports file or --port).
            if (JsonField(p.info, "unchosen").find("\"COM" + std::to_string(n) + '"') !=
                std::string::npos)
                devices.append(" (not chosen)");
        }
    }
    const std::string busy = p.info.empty()                        ? "unanswered"
                             : JsonField(p.info, "busy") == "true" ? "busy"
                                                                   : "idle";
    const std::string said = JsonField(p.info, "line");
    const char* line = p.info.empty() ? "?" : said == "up" ? "up" : said == "down" ? "down" : "-";
    const std::string failed = p.info.empty() ? "?" : FailedAt(JsonField(p.info, "last_failure"));
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", p.data_dir.c_str(), devices.c_str(),
                p.record.web.empty() ? "-" : p.record.web.c_str(),
                p.record.headless ? "headless" : "windowed", busy.c_str(),
                p.record.name.empty() ? "-" : p.record.name.c_str(), line, failed.c_str());
}

std::string JsonLine(const Listed& p) {
    std::string out = "{\"data_dir\":";
    JsonString(out, p.data_dir.string());
    out += ",\"pid\":" + std::to_string(p.record.pid) + ",\"host\":";
    JsonString(out, p.record.host);
    out += ",\"web\":";
    if (p.record.web.empty()) {
        out += "null";
    } else {
        JsonString(out, p.record.web);
    }
    out += ",\"headless\":";
    out += p.record.headless ? "true" : "false";
    out += ",\"name\":";
    if (p.record.name.empty()) {
        out += "null";
    } else {
        JsonString(out, p.record.name);
    }
    // The panel's own answer follows as it came: port, devices, busy, waiting, awaiting.
    out += p.info.empty() ? std::string(",\"answered\":false}")
                          : ",\"answered\":true," + p.info.substr(1);
    return out;
}

size_t PanelsElsewhere(const std::filesystem::path& dir) {
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(dir, failure);
    std::vector<std::filesystem::path> seen;
    for (const telvis::RegisteredPanel& entry : telvis::RegisteredPanels()) {
        if (entry.data_dir == canonical ||
            std::find(seen.begin(), seen.end(), entry.data_dir) != seen.end())
            continue;
        const auto record = telvis::ReadPanelRecord(entry.data_dir / telvis::kLockFile);
        if (!record || !record->complete || std::filesystem::path(record->socket) != entry.socket)
            continue;
        const telvis::PanelConnection panel = telvis::ConnectToPanel(entry.socket);
        if (panel.reach != telvis::PanelConnection::Reach::Connected) continue;
        ::close(panel.fd);
        if (panel.pid == record->pid) seen.push_back(entry.data_dir);
    }
    return seen.size();
}

int List(bool json, bool dir_given, const std::filesystem::path& dir) {
    std::vector<Listed> panels;
    if (dir_given) {
        std::error_code failure;
        const std::filesystem::path canonical = std::filesystem::canonical(dir, failure);
        bool stale = false;
        if (!failure) {
            if (auto p = LivePanel(canonical, {}, stale)) panels.push_back(std::move(*p));
        }
        if (panels.empty()) return NoPanel(dir, failure ? failure.message() : "no panel answers");
    } else {
        std::vector<std::filesystem::path> seen;
        for (const telvis::RegisteredPanel& entry : telvis::RegisteredPanels()) {
            bool stale = false;
            auto p = LivePanel(entry.data_dir, entry.socket, stale);
            if (stale) {
                // Left by a panel that ended without removing it: removed, unless a panel
                // has put a new one in its place meanwhile.
                std::error_code failure;
                if (std::filesystem::read_symlink(entry.entry, failure) == entry.data_dir)
                    ::unlink(entry.entry.c_str());
            }
            if (!p) continue;
            bool again = false;
            for (const auto& d : seen) again = again || d == p->data_dir;
            if (again) continue;
            seen.push_back(p->data_dir);
            panels.push_back(std::move(*p));
        }
    }
    std::sort(panels.begin(), panels.end(),
              [](const Listed& a, const Listed& b) { return a.data_dir < b.data_dir; });
    if (json) {
        std::string out = "[";
        for (const Listed& p : panels) {
            if (out.size() > 1) out += ',';
            out.append(JsonLine(p));
        }
        std::printf("%s]\n", out.c_str());
    } else {
        for (const Listed& p : panels) PrintLine(p);
    }
    return kOk;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::filesystem::path dir;
    bool dir_given = false;
    int timeout_s = 60;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!words.empty()) {
            words.push_back(arg);
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            return kOk;
        } else if (arg == "--version") {
            std::printf("telvis-ctl %s\n", TELVIS_VERSION);
            return kOk;
        } else if (arg == "--data-dir" || arg == "--timeout") {
            if (i + 1 >= argc) return Usage(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--data-dir") {
                dir = value;
                dir_given = true;
            } else {
                char* end = nullptr;
                const long t = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || t < 0 || t > 86400)
                    return Usage("--timeout takes whole seconds from 0 to 86400");
                timeout_s = static_cast<int>(t);
            }
        } else if (arg.rfind("--data-dir=", 0) == 0) {
            dir = arg.substr(11);
            dir_given = true;
        } else if (arg.rfind("-", 0) == 0) {
            return Usage("unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty()) return Usage("no command");
    if (!dir_given) dir = telvis::DefaultDataFolder();

    if (words[0] == "list") {
        const bool json = words.size() == 2 && words[1] == "--json";
        if (words.size() > 2 || (words.size() == 2 && !json))
            return Usage("list takes only --json");
        return List(json, dir_given, dir);
    }
    if (words[0] == "controls") {
        if (words.size() != 1) return Usage("controls takes no argument");
        for (const telvis::ControlName& c : telvis::ControlNames())
            std::printf("%-13s %s\n", c.name, c.Listed());
        for (const telvis::ArrowName& a : telvis::ArrowNames())
            std::printf("%-13s (arrow, for hold and step)\n", a.name);
        return kOk;
    }

    std::string request;
    for (const std::string& w : words) request += (request.empty() ? "" : " ") + w;
    std::string why;
    // url is the socket's own: the page's address and token, for this user alone.
    const bool url = words[0] == "url";
    if (url && words.size() != 1) return Usage("url takes no argument");
    // A word that is empty or only blanks ('') would vanish from the request line, and the
    // request mean less than was typed: a usage error, with the command's usage.
    for (size_t k = 1; k < words.size(); ++k) {
        if (words[k].find_first_not_of(" \t") != std::string::npos) continue;
        if (telvis::ParseAction(words[0], &why) || why.empty())
            telvis::ParseAction(words[0] + " x", &why);
        return Usage("an empty argument" + (why.empty() ? std::string() : "; " + why));
    }
    if (!url && (request.size() >= telvis::kMaxRequestLine || !telvis::ParseAction(request, &why)))
        return Usage(why.empty() ? "command too long" : why);

    // The socket the panel's lock file names (so a script from cron or sudo finds it), and only
    // when it is this user's panel: anything else is never told a command.
    const std::filesystem::path path = telvis::PanelSocketPath(dir, &why);
    if (path.empty()) return NoPanel(dir, why, dir_given);
    const telvis::PanelConnection panel = telvis::ConnectToPanel(path);
    if (panel.reach == telvis::PanelConnection::Reach::Absent)
        return NoPanel(dir, panel.why, dir_given);
    if (panel.reach == telvis::PanelConnection::Reach::NotThePanel) {
        std::fprintf(stderr, "telvis-ctl: not the panel of %s, so not asked: %s\n", dir.c_str(),
                     panel.why.c_str());
        return kNoPanel;
    }
    const int fd = panel.fd;

    request += '\n';
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        std::fprintf(stderr, "telvis-ctl: cannot send to the panel: %s\n", std::strerror(errno));
        return kFailed;
    }
    std::string answer;
    bool timed_out = false;
    if (!ReadLine(fd, timeout_s == 0 ? -1 : timeout_s * 1000, answer, timed_out)) {
        if (timed_out) {
            std::fprintf(stderr,
                         "telvis-ctl: no answer within %d s (the panel may still carry the "
                         "command out)\n",
                         timeout_s);
        } else {
            std::fprintf(stderr, "telvis-ctl: the panel closed the connection\n");
        }
        return kFailed;
    }
    ::close(fd);
    if (answer == "ok") return kOk;
    if (answer.rfind("ok ", 0) == 0) {
        std::string text = answer.substr(3);
        if (url) std::replace(text.begin(), text.end(), ' ', '\n');  // one address a line
        std::printf("%s\n", text.c_str());
        return kOk;
    }
    if (answer.rfind("failed ", 0) == 0) {
        std::string text = answer.substr(7);
        const size_t tab = text.find('\t');
        if (tab != std::string::npos) text.replace(tab, 1, ": ");
        std::fprintf(stderr, "telvis-ctl: %s\n", text.c_str());
        return kFailed;
    }
    if (answer.rfind("error ", 0) == 0) return Usage(answer.substr(6));
    std::fprintf(stderr, "telvis-ctl: the panel answered %s\n", answer.c_str());
    return kFailed;
}
