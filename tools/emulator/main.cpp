// telvis-emulator: plays the instrument on a pseudo-terminal, so the panel can be tried (and
// tested end to end) with no instrument. It takes bytes at the pace of the instrument's line
// (9600 baud 8N1, 960 bytes a second) unless told otherwise, and prints one line per command
// it decodes, stamped with the moment its last byte would have arrived.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "decoder.h"
#include "link/line_timing.h"

namespace {

constexpr int kUsageStatus = 2;
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int sig) {
    const int saved = errno;
    const char c = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &c, 1);
    errno = saved;
}

const char kUsage[] =
    "usage: telvis-emulator --link PATH [--raw FILE] [--baud N | --instant]\n"
    "Plays the TELVIS instrument on a pseudo-terminal and prints every command it receives.\n"
    "  --link PATH  make PATH a symbolic link to the terminal; give it to the panel as a port\n"
    "               (telvis --port 1=PATH). A symbolic link there that points at nothing is\n"
    "               replaced; one that points at something (another emulator) is not.\n"
    "  --raw FILE   also append every byte received to FILE\n"
    "  --baud N     take bytes as a line of N baud 8N1 does, N/10 a second (default 9600)\n"
    "  --instant    take bytes as fast as they come\n"
    "  --help       show this text\n"
    "Stop it with Ctrl-C (or SIGTERM): it prints the instrument's state and removes the link.\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "telvis-emulator: %s\n%s", problem.c_str(), kUsage);
    return kUsageStatus;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "telvis-emulator: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

using Steady = std::chrono::steady_clock;

// The wall-clock time of a moment of the steady clock, as hh:mm:ss.mmm.
std::string Stamp(Steady::time_point when) {
    const auto wall =
        std::chrono::system_clock::now() +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(when - Steady::now());
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, ts.tv_nsec / 1000000);
    return buf;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += std::to_string(b);
    }
    return s;
}

std::string Now() {
    return Stamp(Steady::now());
}

struct Options {
    std::string link;
    std::string raw;
    std::string baud;
    bool instant = false;
};

// Returns -1 when the run goes on, else the exit status.
int Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--instant") {
            o.instant = true;
            continue;
        }
        std::string* target = nullptr;
        std::string_view name = arg.substr(0, arg.find('='));
        if (name == "--link") target = &o.link;
        if (name == "--raw") target = &o.raw;
        if (name == "--baud") target = &o.baud;
        if (target == nullptr) return Usage("unknown option '" + std::string(arg) + "'");
        if (name.size() < arg.size()) {
            *target = arg.substr(name.size() + 1);
        } else if (i + 1 < argc) {
            *target = argv[++i];
        } else {
            return Usage("option " + std::string(name) + " needs a value");
        }
        if (target->empty()) return Usage("option " + std::string(name) + " needs a value");
    }
    if (o.link.empty()) return Usage("--link PATH is required");
    if (!o.baud.empty()) {
        if (o.instant) return Usage("--baud and --instant exclude each other");
        char* end = nullptr;
        const long baud = std::strtol(o.baud.c_str(), &end, 10);
        if (*end != '\0' || baud < 50 || baud > 4000000) {
            return Usage("--baud takes a number of bits a second from 50 to 4000000, not '" +
                         o.baud + "'");
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (const int status = Parse(argc, argv, opt); status >= 0) return status;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return Fail("cannot get a pseudo-terminal");
    }
    char slave_path[128];
    if (::ptsname_r(master, slave_path, sizeof slave_path) != 0) return Fail("ptsname");
    // Held for the whole run: with no slave open the master reads a hang-up, which would
    // happen between every two openings of the panel.
    const int slave = ::open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return Fail(std::string("open ") + slave_path);
    // Raw from the start, for writers that set no line settings of their own.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(slave, TCSANOW, &tio);
    }

    struct stat st {};
    if (::lstat(opt.link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr,
                         "telvis-emulator: %s exists and is not a symbolic link; "
                         "not replacing it\n",
                         opt.link.c_str());
            return 1;
        }
        // A link left by an emulator that was killed points at nothing and may go; one that
        // points at a terminal may be another emulator's, whose panel would lose its line.
        if (::stat(opt.link.c_str(), &st) == 0) {
            char target[256] = {};
            [[maybe_unused]] ssize_t n = ::readlink(opt.link.c_str(), target, sizeof target - 1);
            std::fprintf(stderr,
                         "telvis-emulator: %s is in use: it points at %s (another emulator?); "
                         "choose another path, or stop that emulator first\n",
                         opt.link.c_str(), target);
            return 1;
        }
        if (::unlink(opt.link.c_str()) != 0) return Fail("cannot replace " + opt.link);
    }
    if (::symlink(slave_path, opt.link.c_str()) != 0) return Fail("cannot link " + opt.link);

    int raw = -1;
    if (!opt.raw.empty()) {
        raw = ::open(opt.raw.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (raw < 0) {
            const int status = Fail("cannot open " + opt.raw);
            ::unlink(opt.link.c_str());
            return status;
        }
    }

    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return Fail("pipe");
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    // A program that dies while it holds the terminal exclusive (TIOCEXCL) leaves it so,
    // since this emulator keeps the terminal open: no other user could open it again. So when
    // a writer closes the terminal, dead or not, the flag is cleared. (Ours is only ever set
    // by a writer, which clears it itself when it closes properly.)
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, slave_path, IN_CLOSE_WRITE) < 0) {
        return Fail("cannot watch " + std::string(slave_path));
    }

    std::printf("%s  listening on %s -> %s\n", Now().c_str(), opt.link.c_str(), slave_path);
    telvis::emulator::Decoder decoder;
    telvis::LineSchedule line(opt.baud.empty() ? telvis::kLineBaud : std::stoi(opt.baud));
    int status = 0;
    // No byte came before the terminal was there: a byte already waiting at the first look
    // came after this, not when the (never used) line fell free.
    const auto listening = Steady::now();
    for (;;) {
        // Paced, the next byte is taken only when the line falls free; one that is waiting then
        // starts at once, otherwise the line idles until one comes.
        if (!opt.instant) std::this_thread::sleep_until(line.NextStart());
        pollfd p[3] = {{master, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}, {watch, POLLIN, 0}};
        const bool waiting = ::poll(p, 3, 0) > 0 && p[0].revents != 0;
        if (!waiting && ::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            status = Fail("poll");
            break;
        }
        if (p[1].revents != 0) break;
        if (p[2].revents != 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
            ::ioctl(slave, TIOCNXCL);
        }
        if (p[0].revents == 0) continue;
        const auto seen = waiting ? std::max(line.NextStart(), listening) : Steady::now();
        uint8_t buf[512];
        const ssize_t n = ::read(master, buf, opt.instant ? sizeof buf : 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            status = Fail("read");
            break;
        }
        if (raw >= 0 && n > 0 && ::write(raw, buf, static_cast<size_t>(n)) != n) {
            status = Fail("cannot write " + opt.raw);
            break;
        }
        const std::string stamp = Stamp(opt.instant ? Steady::now() : line.Take(seen));
        for (ssize_t i = 0; i < n; ++i) {
            if (auto c = decoder.Feed(buf[i])) {
                std::printf("%s  %-8s %s\n", stamp.c_str(), Hex(c->bytes).c_str(), c->text.c_str());
            }
        }
    }

    std::printf("%s  stopped; the instrument's state:\n%s", Now().c_str(),
                decoder.Report().c_str());
    // Remove the link only while it still points at this run's terminal.
    char target[sizeof slave_path] = {};
    if (::readlink(opt.link.c_str(), target, sizeof target - 1) >= 0 &&
        std::string_view(target) == slave_path) {
        ::unlink(opt.link.c_str());
    }
    if (raw >= 0) ::close(raw);
    ::close(watch);
    ::close(slave);
    ::close(master);
    return status;
}
