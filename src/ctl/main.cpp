// telvis-ctl: drives the panel running on a data folder, as its operator would, through the
// panel's local socket. One command per run; it answers when the panel's operation has ended.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "  recall N | save N                    RECALL or SAVE memory N (1..8)\n"
    "  level graticule|vertical|phase VALUE set a level (0..255)\n"
    "  gain left|right VALUE                set an audio gain (0..254)\n"
    "  port N                               use COMn (1..4)\n"
    "  beep on|off                          the BEEP option\n"
    "  hold ARROW MS                        hold an arrow for MS ms (1..10000; see 'controls')\n"
    "  state                                print the panel's state as JSON\n"
    "  raise                                bring the main window to the front\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR     the panel's data folder (default: ~/.local/share/telvis)\n"
    "  --timeout SECONDS  how long to wait for the answer (default 60; 0: no limit)\n"
    "  --help, --version  print and exit\n"
    "\n"
    "Exit status: 0 done, 1 the operation failed (reason on stderr), 2 usage,\n"
    "3 no panel is running on the folder (or what answers is not this user's panel).\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "telvis-ctl: %s\n%s", problem.c_str(), kUsageText);
    return kUsage;
}

int NoPanel(const std::filesystem::path& dir, const std::string& why) {
    std::fprintf(stderr, "telvis-ctl: no panel is running on %s (%s)\n", dir.c_str(), why.c_str());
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

    if (words[0] == "controls") {
        if (words.size() != 1) return Usage("controls takes no argument");
        for (const telvis::ControlName& c : telvis::ControlNames())
            std::printf("%-13s %s\n", c.name, c.Listed());
        for (const telvis::ArrowName& a : telvis::ArrowNames())
            std::printf("%-13s (arrow, for hold)\n", a.name);
        return kOk;
    }

    std::string request;
    for (const std::string& w : words) request += (request.empty() ? "" : " ") + w;
    std::string why;
    if (request.size() >= telvis::kMaxRequestLine || !telvis::ParseAction(request, &why))
        return Usage(why.empty() ? "command too long" : why);

    // The socket the panel's lock file names (so a script from cron or sudo finds it), and only
    // when it is this user's panel: anything else is never told a command.
    const std::filesystem::path path = telvis::PanelSocketPath(dir, &why);
    if (path.empty()) return NoPanel(dir, why);
    const telvis::PanelConnection panel = telvis::ConnectToPanel(path);
    if (panel.reach == telvis::PanelConnection::Reach::Absent) return NoPanel(dir, panel.why);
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
        std::printf("%s\n", answer.c_str() + 3);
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
