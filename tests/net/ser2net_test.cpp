// The panel reaching the instrument through a real terminal server: ser2net, raw and with the
// Telnet COM-PORT-OPTION, its serial side on the emulator's pseudo-terminal. A session through
// it must leave the instrument exactly as the same session on a local port does, over one
// connection; a server restarted while the panel is idle is reconnected without a word; a
// second panel is turned away and told why; and a server that goes away during a hold must end
// the hold on the usual failure path without a freeze.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "link/serial_devices.h"
#include "panel/panel.h"
#include "protocol/command_decoder.h"
#include "storage/record_files.h"
#include "support/child.h"
#include "support/fakes.h"
#include "support/forwarder.h"
#include "support/loopback.h"

namespace telvis {
namespace {

using Clock = std::chrono::steady_clock;
using test::Child;
using test::Entries;
using test::Log;

enum class Mode { Raw, Rfc2217 };

const char* Name(Mode mode) {
    return mode == Mode::Raw ? "raw" : "rfc2217";
}

#define SKIP_WITHOUT_SER2NET()                                                         \
    if (std::string(TELVIS_SER2NET).empty()) {                                         \
        GTEST_SKIP() << "ser2net was not found when the build was configured (Debian " \
                        "package ser2net; ./test.sh installs it)";                     \
    }

// The emulator playing the instrument on a pseudo-terminal reached through `link`.
struct Instrument {
    Instrument(const test::TempDir& dir, bool instant)
        : link((dir.path() / "tty").string()), raw_file((dir.path() / "raw.bin").string()) {
        std::vector<std::string> args = {TELVIS_EMULATOR, "--link", link, "--raw", raw_file};
        if (instant) args.push_back("--instant");
        child.emplace(args);
        ready = child->WaitFor("listening on");
    }
    std::string link, raw_file;
    std::optional<Child> child;
    bool ready = false;
};

// ser2net with a configuration of its own: one connection on a free loopback port, its serial
// side on `device`.
struct Server {
    // `at`: the port to listen on, a free one when 0.
    Server(const test::TempDir& dir, Mode mode, const std::string& device, int at = 0) {
        port = at != 0 ? at : test::FreeLoopbackPort();
        const std::string config = (dir.path() / "ser2net.yaml").string();
        std::ofstream(config) << "connection: &panel\n"
                              << "  accepter: " << (mode == Mode::Raw ? "" : "telnet(rfc2217),")
                              << "tcp,127.0.0.1," << port << "\n"
                              << "  connector: serialdev," << device << ",9600n81,local\n";
        child.emplace(std::vector<std::string>{TELVIS_SER2NET, "-n", "-u", "-c", config, "-P",
                                               (dir.path() / "ser2net.pid").string()});
        ready = port != 0 && test::WaitForListener(port);
        address = Address(mode, port);
    }
    static std::string Address(Mode mode, int port) {
        return std::string(mode == Mode::Raw ? "tcp" : "rfc2217") +
               "://127.0.0.1:" + std::to_string(port);
    }
    int port = 0;
    std::string address;
    std::optional<Child> child;
    bool ready = false;
};

// The emulator, taking bytes at once, behind a ser2net of one kind, in a folder of their own.
struct Rack {
    // `instant`: the emulator takes bytes at once; else at the line's 960 a second.
    explicit Rack(Mode mode, bool instant = true) : instrument(dir, instant) {
        if (instrument.ready) server = std::make_unique<Server>(dir, mode, instrument.link);
    }
    bool ready() const { return instrument.ready && server && server->ready; }
    std::string why() { return instrument.child->output() + (server ? server->child->Stop() : ""); }
    test::TempDir dir;
    Instrument instrument;
    // On the heap: GCC 12 at -O2 warns falsely (-Wmaybe-uninitialized) on an optional Server
    // emplaced again after a reset.
    std::unique_ptr<Server> server;
};

// What the instrument decoded, without the times of arrival and the emulator's own lines.
std::string Decoded(const std::string& output) {
    std::istringstream in(output);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.size() < 15 || line[2] != ':' || line.find("listening on") != std::string::npos) {
            continue;
        }
        out += line.substr(14) + "\n";
    }
    return out;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A short session through the real port control and raw device, with COM1 standing for
// `device`: start-up (the gains exchange and the full-state transmission), a click, a held
// arrow whose values pass 10 and 13, a memory recall whose levels are 255, 13 and 10, and a
// byte the instrument does not know (7) sent by the port control and by the raw device. Returns the
// reports.
Log RunSession(const std::string& device) {
    test::TempDir dir;
    RecordFiles files{dir.path()};
    PanelState start = test::ExampleState();
    start.PORT_NUMBER = 1;
    start.GRAT_LEVEL = 7;
    files.WriteRecord(kSettingsFile, start);
    files.WriteGains(AudioGains{26, 20});  // sent halved: 13 and 10
    PanelState memory = test::ExampleState();
    memory.PORT_NUMBER = 1;
    memory.GRAT_LEVEL = 255;
    memory.SHIFT_LEVEL = 13;
    memory.PHASE_LEVEL = 10;
    memory.SYN_STATE = 2;
    files.WriteRecord(MemoryFile(3), memory);

    PortMap map;
    map.SetDevice(1, device);
    Log log;
    test::FakeWindow window{log};
    const auto session = std::make_shared<NetSession>();
    PosixPortControl port{map, session};
    PosixRawDevice raw{map, session};
    Panel panel{window, port, raw, files};
    int release_at = 0;
    window.on_events = [&](int pass) {
        if (release_at != 0 && pass >= release_at) panel.Release();
        panel.Tick();
    };
    panel.StartUp();
    panel.Click(Control::SYN);
    release_at = window.passes + 8;
    panel.Press(Arrow::GRAT_UP_COM);
    release_at = 0;
    panel.RecallMemory(3);
    panel.COMMAND_BYTE = 7;
    panel.SendCommand();
    panel.COMMAND_BYTE = 7;
    panel.SendRawByte(RawMode::Reporting);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(raw.IsOpen());
    return Entries(log, "critical");
}

struct Result {
    std::string decoded, raw;
    int connections = 0;
};

// The session on the emulator's pseudo-terminal, directly or through ser2net (and a forwarder
// that counts the connections); the instrument takes its bytes at the line's 960 a second.
Result RunOnEmulator(std::optional<Mode> through) {
    test::TempDir dir;
    Instrument instrument(dir, /*instant=*/false);
    EXPECT_TRUE(instrument.ready) << instrument.child->output();
    std::optional<Server> server;
    std::optional<test::Forwarder> forwarder;
    std::string device = instrument.link;
    if (through) {
        server.emplace(dir, *through, instrument.link);
        EXPECT_TRUE(server->ready) << server->child->Stop();
        forwarder.emplace(server->port);
        device = Server::Address(*through, forwarder->port());
    }
    EXPECT_EQ(RunSession(device), Log{});
    const int connections = forwarder ? forwarder->connections() : 0;
    EXPECT_TRUE(instrument.child->WaitFor("unknown byte 7\n", 2)) << instrument.child->output();
    if (server) server->child->Stop();
    const std::string output = instrument.child->Stop();
    return {Decoded(output.substr(0, output.rfind("unknown byte 7\n") + 15)),
            FileText(instrument.raw_file), connections};
}

TEST(Ser2net, ASessionLeavesTheInstrumentAsOnALocalPort) {
    SKIP_WITHOUT_SER2NET();
    const Result local = RunOnEmulator(std::nullopt);
    for (const char* line :
         {"graticule 255\n", "graticule 13\n", "graticule 10\n", "left gain 13", "sync EXT\n"}) {
        EXPECT_NE(local.decoded.find(line), std::string::npos) << line << " in\n" << local.decoded;
    }
    for (Mode mode : {Mode::Raw, Mode::Rfc2217}) {
        SCOPED_TRACE(Name(mode));
        const Result net = RunOnEmulator(mode);
        EXPECT_EQ(net.decoded, local.decoded);
        EXPECT_EQ(net.raw, local.raw) << "the bytes differ";
        EXPECT_EQ(net.connections, 1) << "start-up, clicks, a hold and a recall: one connection";
    }
}

// A panel on one port, with the program's two paths on one map.
struct NetPanel {
    explicit NetPanel(const test::TempDir& dir, const std::string& device) : files{dir.path()} {
        map.SetDevice(1, device);
        panel.state.PORT_NUMBER = 1;
        window.on_events = [this](int) { panel.Tick(); };
    }
    PortMap map;
    Log log;
    test::FakeWindow window{log};
    std::shared_ptr<NetSession> session = std::make_shared<NetSession>();
    PosixPortControl port{map, session};
    PosixRawDevice raw{map, session};
    RecordFiles files;
    Panel panel{window, port, raw, files};
};

// ser2net restarted while the panel is idle (an update, a reboot of the terminal server): the
// next click reconnects and arrives, with no message.
TEST(Ser2net, AServerRestartedWhileThePanelIsIdleGetsTheNextClick) {
    SKIP_WITHOUT_SER2NET();
    for (Mode mode : {Mode::Raw, Mode::Rfc2217}) {
        SCOPED_TRACE(Name(mode));
        Rack rack(mode);
        ASSERT_TRUE(rack.ready()) << rack.why();
        const int port = rack.server->port;
        NetPanel net(rack.dir, rack.server->address);
        net.panel.Click(Control::SYN);
        Child& instrument = *rack.instrument.child;
        ASSERT_TRUE(instrument.WaitFor("terminator\n", 1)) << instrument.output();
        rack.server.reset();
        rack.server = std::make_unique<Server>(rack.dir, mode, rack.instrument.link, port);
        ASSERT_TRUE(rack.ready()) << rack.why();
        net.panel.Click(Control::SYN);
        EXPECT_TRUE(instrument.WaitFor("terminator\n", 2)) << instrument.output();
        EXPECT_EQ(Entries(net.log, "critical"), Log{});
        EXPECT_EQ(net.port.session().connections(), 2u);
    }
}

// The panel holds the server's port for its run: a second panel is turned away, and its report
// says why; the first goes on.
TEST(Ser2net, ASecondPanelIsTurnedAwayAndToldWhy) {
    SKIP_WITHOUT_SER2NET();
    for (Mode mode : {Mode::Raw, Mode::Rfc2217}) {
        SCOPED_TRACE(Name(mode));
        Rack rack(mode);
        ASSERT_TRUE(rack.ready()) << rack.why();
        NetPanel first(rack.dir, rack.server->address), second(rack.dir, rack.server->address);
        first.panel.Click(Control::SYN);
        second.panel.Click(Control::SYN);
        ASSERT_EQ(Entries(second.log, "critical").size(), 1u);
        ASSERT_EQ(second.window.details.size(), 1u);
        const std::string& detail = second.window.details[0];
        EXPECT_NE(detail.find("held by another client"), std::string::npos) << detail;
        // Its words, when they came before its close (a reset after our first bytes loses them).
        if (detail.find("saying") != std::string::npos) {
            EXPECT_NE(detail.find("Port already in use"), std::string::npos) << detail;
        }
        first.panel.Click(Control::SYN);
        Child& instrument = *rack.instrument.child;
        EXPECT_TRUE(instrument.WaitFor("terminator\n", 2)) << instrument.output();
        EXPECT_EQ(Entries(first.log, "critical"), Log{});
    }
}

// The server goes away while an arrow is held: the hold ends on the raw path's failure path,
// within the write bound, and the next exchange reports a port that cannot be opened.
TEST(Ser2net, AServerStoppedDuringAHoldEndsTheHoldWithoutAFreeze) {
    SKIP_WITHOUT_SER2NET();
    for (Mode mode : {Mode::Raw, Mode::Rfc2217}) {
        SCOPED_TRACE(Name(mode));
        Rack rack(mode);
        ASSERT_TRUE(rack.ready()) << rack.why();
        NetPanel net(rack.dir, rack.server->address);
        Panel& panel = net.panel;
        test::FakeWindow& window = net.window;
        panel.state.GRAT_LEVEL = 0;
        Clock::time_point stopped{};
        int stopped_at = 0;
        window.on_events = [&](int pass) {
            if (pass == 20) {
                rack.server->child->Stop();
                stopped = Clock::now();
                stopped_at = pass;
            }
            if (pass > 5000) panel.Release();  // only if the hold failed to end by itself
            panel.Tick();
        };
        panel.Press(Arrow::GRAT_UP_COM);
        const auto ended = Clock::now();
        ASSERT_EQ(stopped_at, 20);
        EXPECT_LT(window.passes, 5000) << "the hold went on after the server had gone";
        EXPECT_FALSE(panel.HELD_FLAG);
        EXPECT_FALSE(net.raw.IsOpen());
        EXPECT_FALSE(Entries(net.log, "beep").empty());
        // The promise is one write bound (2 s) at most; the margin is for a loaded machine.
        EXPECT_LT(ended - stopped, std::chrono::seconds(4));

        panel.SendCommand();  // nothing listens now: the exchange's failure path
        EXPECT_EQ(Entries(net.log, "critical").size(), 1u);
        EXPECT_FALSE(net.port.PortOpen());
        Child& instrument = *rack.instrument.child;
        EXPECT_TRUE(instrument.WaitFor("graticule 19\n")) << instrument.output();
    }
}

// ser2net stopped (SIGTERM) or killed (SIGKILL) during held arrows and started again, round
// after round. Nobody knows whether the far line got the last prefix the panel wrote before the
// connection failed, so the next connection begins with 78, then the whole pair. Decoded as the
// instrument reads them, the bytes that reached its line never put a value where a command
// belongs (the levels cross the codes of sweep, filter and gain, which a lone value would
// show), and the instrument ends where the panel says it is.
TEST(Ser2net, AServerRestartedDuringHoldsNeverLeavesALoneValueOnTheLine) {
    SKIP_WITHOUT_SER2NET();
    struct Case {
        Mode mode;
        int signal;
        bool instant;
    } cases[] = {
        {Mode::Raw, SIGTERM, true},     {Mode::Raw, SIGKILL, true},
        {Mode::Rfc2217, SIGTERM, true}, {Mode::Rfc2217, SIGKILL, true},
        {Mode::Raw, SIGKILL, false},    {Mode::Rfc2217, SIGTERM, false},
    };
    constexpr int kRounds = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.mode)) + (c.signal == SIGKILL ? " SIGKILL" : " SIGTERM") +
                     (c.instant ? "" : " paced"));
        Rack rack(c.mode, c.instant);
        ASSERT_TRUE(rack.ready()) << rack.why();
        const int port = rack.server->port;
        NetPanel net(rack.dir, rack.server->address);
        Panel& panel = net.panel;
        panel.state.GRAT_LEVEL = 0;
        panel.state.SYN_STATE = 1;
        int failed_holds = 0;
        std::string reasons;  // of every failure, for the record of a surprise
        panel.on_failure = [&](const Failure& f) { reasons += f.reason + "\n"; };
        for (int round = 0; round < kRounds; ++round) {
            // Up, then down to 0, so the values stay among the command codes below 78. The
            // server goes at a different step each round, landing at different bytes.
            const Arrow arrow = round % 2 == 0 ? Arrow::GRAT_UP_COM : Arrow::GRAT_DWN_COM;
            const int stop_at = 8 + 3 * round;
            const size_t beeps = Entries(net.log, "beep").size();
            net.window.passes = 0;
            net.window.on_events = [&](int pass) {
                if (pass == stop_at) {
                    ::kill(rack.server->child->pid(), c.signal);
                    rack.server->child->Stop();
                }
                if (pass > stop_at + 3000) panel.Release();  // only if the hold failed to end
                panel.Tick();
            };
            panel.Press(arrow);
            ASSERT_LT(net.window.passes, stop_at + 3000) << "the hold outlived its server";
            if (Entries(net.log, "beep").size() > beeps) ++failed_holds;
            rack.server = std::make_unique<Server>(rack.dir, c.mode, rack.instrument.link, port);
            ASSERT_TRUE(rack.ready()) << rack.why();
        }
        EXPECT_EQ(failed_holds, kRounds) << "every hold should have met its server's end";
        net.window.on_events = [&](int) { panel.Tick(); };
        // The last connection's first bytes, then sync EXT; a second click, whose arrival
        // shows that everything before it has arrived.
        panel.Click(Control::SYN);
        panel.Click(Control::SYN);
        Child& instrument = *rack.instrument.child;
        ASSERT_TRUE(instrument.WaitFor("sync HFT\n", 1, std::chrono::seconds(20)))
            << instrument.output();

        instrument::Decoder decoder;
        std::string misread;
        int resync_as_value = 0, resync_as_command = 0;
        for (const instrument::Command& command :
             decoder.Feed(test::ReadBytes(rack.instrument.raw_file))) {
            const std::string& text = command.text;
            if (text == "sync HFT") break;
            if (text == "terminator") {
                ++resync_as_command;
            } else if (text == "graticule 78") {
                ++resync_as_value;  // the levels never reach 78 otherwise
            } else if (text.rfind("graticule ", 0) != 0 && text != "sync EXT") {
                misread += text + "\n";
            }
        }
        EXPECT_EQ(misread, "") << "bytes read as commands the panel never sent";
        EXPECT_EQ(decoder.state().levels[instrument::kGraticule], panel.state.GRAT_LEVEL);
        // One 78 for each connection after a lost one, and the click's own. A restarted server
        // may turn a first connection away (then the next one makes good for both), so fewer
        // are possible, never more.
        const int resyncs = resync_as_value + resync_as_command - 1;
        EXPECT_LE(resyncs, kRounds) << reasons;
        EXPECT_GE(resyncs, kRounds / 2) << reasons;
        // The click's own 78 aside.
        std::printf("%s %s%s: the resync's 78 read as a value %d times, as a command %d times\n",
                    Name(c.mode), c.signal == SIGKILL ? "SIGKILL" : "SIGTERM",
                    c.instant ? "" : " paced", resync_as_value, resync_as_command - 1);
        if (resyncs < kRounds) std::printf("%s", reasons.c_str());
    }
}

// A terminal server that passes to its line only the first bytes of each connection and then
// dies: the test's own, on loopback. Connection n passes keep[n] of the bytes it reads, reading
// until it has read at least read[n] and then closing; the last connection stays. `line` is
// what the instrument got.
class DyingServer {
public:
    struct Connection {
        size_t read;
        size_t keep;
    };
    explicit DyingServer(std::vector<Connection> plan)
        : plan_(std::move(plan)), listener_(test::ListenOnLoopback(port_)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~DyingServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    // Waits, with a bound, until `count` connections have ended (or, for the last, read all
    // it should).
    bool WaitServed(int count) const {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (served_ < count && Clock::now() < deadline) std::this_thread::yield();
        return served_ >= count;
    }
    std::vector<uint8_t> line() const {
        std::lock_guard lock(mutex_);
        return line_;
    }

private:
    void Run() {
        for (const Connection& c : plan_) {
            int fd = -1;
            while (fd < 0 && !stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0)
                    fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            }
            if (fd < 0) return;
            std::vector<uint8_t> got;
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (got.size() < c.read && Clock::now() < deadline && !stop_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                uint8_t buffer[64];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                got.insert(got.end(), buffer, buffer + n);
            }
            {
                std::lock_guard lock(mutex_);
                line_.insert(line_.end(), got.begin(),
                             got.begin() + static_cast<long>(std::min(c.keep, got.size())));
            }
            const bool last = &c == &plan_.back();
            if (!last) ::close(fd);
            ++served_;
            if (last) {
                while (!stop_) std::this_thread::yield();
                ::close(fd);
            }
        }
    }

    std::vector<Connection> plan_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> line_;
};

// A level's connection cut after its prefix; the next connection passes only its first byte,
// the resync's 78 (which the waiting instrument takes for the level's value), and dies; the
// third carries the next press. What the resync owed is still owed on the third: 78 and the
// pair again, so the instrument ends at the level the panel shows, not at 78.
TEST(TerminalServer, AResyncIsOwedUntilAConnectionHasCarriedIt) {
    DyingServer server({{2, 1}, {5, 1}, {5, 5}});
    test::TempDir dir;
    NetPanel net(dir, server.Address());
    Panel& panel = net.panel;
    panel.state.SYN_STATE = 1;
    panel.state.GRAT_LEVEL = 128;
    panel.SetLevel(telvis::Level::GRAT, 149);  // 100, 149: the server passes the prefix alone
    ASSERT_TRUE(server.WaitServed(1));
    panel.Click(Control::SYN);  // 78, 100, 149, 91, 78: only the 78 reaches the line
    ASSERT_TRUE(server.WaitServed(2));
    panel.Click(Control::SYN);  // 78, 100, 149, 92, 78
    ASSERT_TRUE(server.WaitServed(3));
    EXPECT_EQ(server.line(), (std::vector<uint8_t>{100, 78, 78, 100, 149, 92, 78}));
    instrument::Decoder decoder;
    decoder.Feed(server.line());
    EXPECT_EQ(decoder.state().levels[instrument::kGraticule], 149);
    EXPECT_EQ(panel.state.GRAT_LEVEL, 149);
    EXPECT_EQ(Entries(net.log, "critical"), Log{});
}

}  // namespace
}  // namespace telvis
