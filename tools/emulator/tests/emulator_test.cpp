// telvis-emulator run as a program: the panel's own port code writes to its link, and what it
// prints, records and leaves behind is checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "support/fakes.h"

extern char** environ;

namespace telvis {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);

// The emulator as a child process, its stdout and stderr read through pipes.
class Emulator {
public:
    explicit Emulator(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all = {TELVIS_EMULATOR_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            pid_ = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        fds_[0] = out[0];
        fds_[1] = err[0];
    }
    ~Emulator() {
        if (pid_ > 0) Finish(SIGKILL);
        for (int fd : fds_) ::close(fd);
    }

    // Reads until stdout holds `text`; false when the bound passes or the program ends first.
    bool WaitFor(const std::string& text) {
        const auto deadline = Clock::now() + kBound;
        while (out.find(text) == std::string::npos) {
            if (!ReadSome(deadline)) return false;
        }
        return true;
    }

    // Sends `sig` (none for 0), reads to the end of output and returns the exit status; -1 if
    // the program neither ended by itself nor within the bound.
    int Finish(int sig = 0) {
        if (sig != 0) ::kill(pid_, sig);
        const auto deadline = Clock::now() + kBound;
        while (ReadSome(deadline)) {
        }
        // Its output has ended; wait, with the same bound, for the process itself.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, MillisLeft(deadline));
            ::close(pidfd);
        }
        int status = 0;
        const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out, err;

private:
    static int MillisLeft(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    // One pass of reading; false when both pipes have ended or the deadline has passed.
    bool ReadSome(Clock::time_point deadline) {
        const int left = MillisLeft(deadline);
        if (left == 0 || (fds_[0] < 0 && fds_[1] < 0)) return false;
        pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        if (::poll(p, 2, left) <= 0) return MillisLeft(deadline) > 0;
        std::string* into[2] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds_[i], buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds_[i]);
                fds_[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
};

TEST(Emulator, DecodesWhatThePanelSendsThenStopsOnASignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        test::TempDir dir;
        const std::string link = dir.path() / "tty";
        const std::string raw_file = dir.path() / "raw.bin";
        Emulator emu({"--link", link, "--raw", raw_file});
        ASSERT_TRUE(emu.WaitFor("listening on " + link)) << emu.out << emu.err;

        PortMap map;
        map.SetDevice(2, link);
        const auto session = std::make_shared<NetSession>();
        PosixPortControl control(map, session);
        control.SetCommPort(2);
        control.SetSettings("9600,N,8,1");
        control.SetPortOpen(true);
        control.Output(91);
        control.Output(78);
        control.SetPortOpen(false);
        PosixRawDevice raw(map, session);  // a hold: the value bytes equal the terminator and 10
        raw.Open(2);
        for (uint8_t b : {100, 78, 100, 10, 140}) raw.Write(b);
        raw.Close();
        raw.Open(2);  // the prefix's value comes at a later opening
        raw.Write(130);
        raw.Close();

        ASSERT_TRUE(emu.WaitFor("left gain 130")) << emu.out;
        EXPECT_TRUE(
            std::regex_search(emu.out, std::regex(R"(\n\d\d:\d\d:\d\d\.\d{3}  91 +sync EXT\n)")))
            << emu.out;
        for (const char* line : {"  78       terminator\n", "  100 78   graticule 78\n",
                                 "  100 10   graticule 10\n"}) {
            EXPECT_NE(emu.out.find(line), std::string::npos) << line;
        }
        EXPECT_EQ(emu.Finish(sig), 0) << emu.err;
        for (const char* line : {"sync: EXT\n", "graticule: 10\n", "left gain: 130\n"}) {
            EXPECT_NE(emu.out.find(line), std::string::npos) << line << " in\n" << emu.out;
        }
        std::ifstream recorded(raw_file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(recorded)), {});
        EXPECT_EQ(bytes, std::string("\x5b\x4e\x64\x4e\x64\x0a\x8c\x82"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is left behind";
    }
}

TEST(Emulator, ReplacesADeadLinkButNeverALiveOneNorAFile) {
    test::TempDir dir;
    const std::string link = dir.path() / "tty";
    fs::create_symlink(dir.path() / "gone", link);  // left by an emulator that was killed
    Emulator first({"--link", link});
    ASSERT_TRUE(first.WaitFor("listening on")) << first.err;
    const fs::path terminal = fs::read_symlink(link);
    EXPECT_NE(terminal, dir.path() / "gone");

    // A second emulator on the same path would cut the first one's panel off its line.
    Emulator second({"--link", link});
    EXPECT_EQ(second.Finish(), 1);
    EXPECT_NE(second.err.find("is in use"), std::string::npos) << second.err;
    EXPECT_EQ(fs::read_symlink(link), terminal);
    EXPECT_EQ(first.Finish(SIGTERM), 0);

    const std::string file = dir.path() / "notes.txt";
    std::ofstream(file) << "keep me";
    Emulator emu({"--link", file});
    EXPECT_EQ(emu.Finish(), 1);
    EXPECT_NE(emu.err.find("is not a symbolic link"), std::string::npos) << emu.err;
    std::ifstream kept(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep me");
}

// The times printed are those at which the bytes would have arrived on a 9600-baud line, however
// fast the panel's driver queue took them.
TEST(Emulator, TakesBytesAtTheLinesPace) {
    test::TempDir dir;
    const std::string link = dir.path() / "tty";
    Emulator emu({"--link", link});
    ASSERT_TRUE(emu.WaitFor("listening on")) << emu.err;
    PortMap map;
    map.SetDevice(1, link);
    PosixPortControl control(
        map,
        std::make_shared<NetSession>());  // queues its bytes: the driver takes them all at once
    control.SetPortOpen(true);
    constexpr int kBytes = 40;
    for (int i = 0; i < kBytes; ++i) control.Output(i % 2 == 0 ? 91 : 90);
    control.Output(78);
    control.SetPortOpen(false);
    ASSERT_TRUE(emu.WaitFor("terminator")) << emu.out;
    EXPECT_EQ(emu.Finish(SIGTERM), 0);
    std::vector<long> ms;
    const std::regex stamp(R"((\d\d):(\d\d):(\d\d)\.(\d{3})  9[01] +sync)");
    for (std::sregex_iterator it(emu.out.begin(), emu.out.end(), stamp), end; it != end; ++it) {
        const auto& m = *it;
        ms.push_back(((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 +
                     std::stol(m[4]));
    }
    ASSERT_EQ(ms.size(), size_t{kBytes}) << emu.out;
    // 39 character times of 1.042 ms lie between the first arrival and the last.
    EXPECT_GE(ms.back() - ms.front(), 39 * 1042 / 1000 - 1) << emu.out;
}

// A panel killed during a hold leaves the terminal exclusive, and the emulator keeps it open:
// without a remedy no other (non-root) program could ever open it again.
TEST(Emulator, ClearsTheExclusiveFlagOfAWriterThatDied) {
    test::TempDir dir;
    const std::string link = dir.path() / "tty";
    Emulator emu({"--link", link});
    ASSERT_TRUE(emu.WaitFor("listening on")) << emu.err;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(link.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
        ::_exit(0);  // dies holding the flag, as under SIGKILL
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const int watcher = ::open(link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);  // root passes
    ASSERT_GE(watcher, 0);
    int exclusive = 1;
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline && ::ioctl(watcher, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        ::poll(nullptr, 0, 5);
    }
    EXPECT_EQ(exclusive, 0) << "the terminal stays exclusive after its writer died";
    ::close(watcher);
    EXPECT_EQ(emu.Finish(SIGTERM), 0);
}

TEST(Emulator, RefusesBadOptionsWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // on stderr for a refusal, on stdout for --help
    };
    const Case cases[] = {
        {{}, 2, "--link PATH is required"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--link"}, 2, "option --link needs a value"},
        {{"--link="}, 2, "option --link needs a value"},
        {{"--raw", "/tmp/x"}, 2, "--link PATH is required"},
        {{"--link", "/tmp/x", "extra"}, 2, "unknown option 'extra'"},
        {{"--link", "/tmp/x", "--baud", "fast"}, 2, "--baud takes a number"},
        {{"--link", "/tmp/x", "--baud=10"}, 2, "--baud takes a number"},
        {{"--link", "/tmp/x", "--baud", "4800", "--instant"}, 2, "exclude each other"},
        {{"--help"}, 0, "usage: telvis-emulator --link PATH"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Emulator emu(c.args);
        EXPECT_EQ(emu.Finish(), c.status);
        const std::string& where = c.status == 0 ? emu.out : emu.err;
        EXPECT_NE(where.find(c.says), std::string::npos) << where;
    }
}

}  // namespace
}  // namespace telvis
