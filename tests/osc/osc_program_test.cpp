// The real program, headless, with a pseudo-terminal as COM1 whose far end takes bytes as the
// 9600-baud line does, taking OSC on loopback: Debian's oscsend (liblo-tools) as a real sender,
// and a raw UDP socket for what no good sender sends (and for a sender on another address).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "osc/osc_message.h"
#include "support/child.h"
#include "support/fakes.h"
#include "support/paced_far_end.h"
#include "support/pty.h"

namespace telvis {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Waits, with a bound, until `child` has ended by itself; its exit status, or -1.
int Finish(test::Child& child, std::chrono::milliseconds bound = 10s) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(bound.count()));
        ::close(pidfd);
    }
    if (!child.Ended()) return -1;
    while (child.ReadSome(std::chrono::steady_clock::now() + 100ms)) {
    }
    return WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
}

// One datagram to 127.0.0.1:`port`, from `from` (an address of the loopback network).
void SendRaw(int port, const Bytes& packet, const char* from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << from;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(packet.size()));
    ::close(fd);
}

osc::Argument S(std::string text) {
    return {.tag = 's', .number = 0, .text = std::move(text)};
}
osc::Argument I(std::int32_t number) {
    return {.tag = 'i', .number = number, .text = {}};
}

class OscPanel {
public:
    // The program with `osc` options added; waits for its OSC line.
    explicit OscPanel(std::vector<std::string> osc) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);  // mkdtemp's: 0700
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);      // no ports file
        std::vector<std::string> argv = {TELVIS_PROGRAM, "--headless",
                                         "--listen",     "127.0.0.1:0",
                                         "--data-dir",   (dir_.path() / "data").string(),
                                         "--port",       "1=" + pty_.slave_path()};
        argv.insert(argv.end(), osc.begin(), osc.end());
        program_.emplace(argv);
        const std::string mark = "OSC: udp 127.0.0.1:";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        auto whole = [&] {
            const size_t at = output().find(mark);
            return at != std::string::npos && output().find('\n', at) != std::string::npos;
        };
        while (!whole() && program_->ReadSome(deadline)) {
        }
        if (!whole()) {
            ADD_FAILURE() << "no OSC line: " << output();
            return;
        }
        port_ = std::stoi(program_->output().substr(program_->output().find(mark) + mark.size()));
    }
    ~OscPanel() {
        if (program_) program_->Stop();
    }

    int port() const { return port_; }
    test::Child& program() { return *program_; }
    const std::string& output() const { return program_->output(); }
    // Whether the program says `text` on stderr, within a bound.
    bool Says(const std::string& text) { return program_->WaitFor(text, 1, 10s); }

    // oscsend HOST PORT ADDRESS TYPES VALUES...; whether it ended well.
    bool Oscsend(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {TELVIS_OSCSEND, "127.0.0.1", std::to_string(port_)};
        argv.insert(argv.end(), words.begin(), words.end());
        test::Child sender(argv);
        return Finish(sender) == 0;
    }

    // A press of RECALL_HORZ (always 133, 78) by oscsend, waited for on the line: everything
    // sent before it, the start-up included, has gone. Returns the line's bytes before it.
    Bytes Sync() {
        const size_t before = far_.Bytes().size();
        EXPECT_TRUE(Oscsend({"/telvis/press", "s", "RECALL_HORZ"}));
        std::vector<test::PacedFarEnd::Byte> bytes;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        auto ends_synced = [&] {
            bytes = far_.WaitQuiet(50ms);
            const size_t n = bytes.size();
            return n >= before + 2 && bytes[n - 2].value == 133 && bytes[n - 1].value == 78;
        };
        while (!ends_synced() && std::chrono::steady_clock::now() < deadline) {
        }
        EXPECT_TRUE(ends_synced()) << "the press never reached the line";
        Bytes values = test::Values(bytes);
        values.resize(values.size() - std::min<size_t>(values.size(), 2));
        return values;
    }
    // What reached the line since `from` bytes, once it has been quiet for `quiet`.
    Bytes Since(size_t from, std::chrono::milliseconds quiet = 100ms) {
        Bytes values = test::Values(far_.WaitQuiet(quiet));
        return Bytes(values.begin() + static_cast<std::ptrdiff_t>(std::min(from, values.size())),
                     values.end());
    }
    size_t Count() { return far_.Bytes().size(); }

private:
    test::TempDir runtime_;
    test::TempDir dir_;
    test::Pty pty_;
    test::PacedFarEnd far_{pty_.master()};
    std::optional<test::Child> program_;
    int port_ = 0;
};

// What oscsend sends reaches the line byte for byte; a hold is the arrow's stream, ended at its
// time; a hold past 10 s is refused and holds nothing up.
TEST(OscProgram, OscsendDrivesThePanelByteExact) {
    OscPanel panel({"--osc", "127.0.0.1:0"});
    ASSERT_NE(panel.port(), 0);
    panel.Sync();
    struct Case {
        std::vector<std::string> words;
        Bytes bytes;
    };
    const Case cases[] = {
        {{"/telvis/press", "s", "RECALL_HORZ"}, {133, 78}},
        {{"/telvis/level", "si", "phase", "40"}, {120, 40}},
        {{"/telvis/level", "si", "graticule", "255"}, {100, 255}},
        // Exactly that many whole steps, down and back up to 255.
        {{"/telvis/step", "si", "GRAT_DWN_COM", "3"}, {100, 254, 100, 253, 100, 252}},
        {{"/telvis/step", "si", "GRAT_UP_COM", "3"}, {100, 253, 100, 254, 100, 255}},
        {{"/telvis/gain", "si", "right", "7"}, {141, 4}},
        {{"/telvis/beep", "s", "off"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        const size_t from = panel.Count();
        ASSERT_TRUE(panel.Oscsend(c.words));
        EXPECT_EQ(panel.Since(from, 200ms), c.bytes);
    }

    // Graticule down from 255 for 300 ms: steps of 100 and the level, one lower each, and then
    // the line is quiet, the arrow released.
    size_t from = panel.Count();
    ASSERT_TRUE(panel.Oscsend({"/telvis/hold", "si", "GRAT_DWN_COM", "300"}));
    const Bytes held = panel.Since(from, 500ms);
    ASSERT_GE(held.size(), 2u);
    ASSERT_EQ(held.size() % 2, 0u);
    for (size_t i = 0; i < held.size(); i += 2) {
        EXPECT_EQ(held[i], 100);
        EXPECT_EQ(int{held[i + 1]}, static_cast<int>(254 - i / 2));
    }
    // Past the bound: refused, so the press after it is not held up behind 10 s of stream.
    from = panel.Count();
    ASSERT_TRUE(panel.Oscsend({"/telvis/hold", "si", "GRAT_UP_COM", "10001"}));
    EXPECT_TRUE(panel.Sync().size() == from) << "something before the press";
    EXPECT_TRUE(panel.Says("/telvis/hold: usage: hold ARROW MS")) << panel.output();
}

// Malformed datagrams and refused requests are dropped and counted; the panel answers after.
TEST(OscProgram, MalformedPacketsAreDropped) {
    OscPanel panel({"--osc", "127.0.0.1:0"});
    ASSERT_NE(panel.port(), 0);
    panel.Sync();
    const size_t from = panel.Count();
    using osc::EncodeMessage;
    using osc::Message;
    const Bytes press = EncodeMessage({"/telvis/press", {S("SYN")}});
    const std::vector<Bytes> packets = {
        Bytes(press.begin(), press.end() - 1),                          // cut short
        Bytes(press.begin(), press.begin() + 16),                       // no type tags
        EncodeMessage({"/telvis/press", {I(1)}}),                       // wrong type
        EncodeMessage({"/telvis/nope", {S("SYN")}}),                    // not ours
        EncodeMessage({"/telvis/press", {S(std::string(2000, 'S'))}}),  // too long
        [&] {
            Bytes bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
            const std::uint32_t size = static_cast<std::uint32_t>(press.size());
            for (int shift = 24; shift >= 0; shift -= 8)
                bundle.push_back(static_cast<std::uint8_t>(size >> shift));
            bundle.insert(bundle.end(), press.begin(), press.end());
            return bundle;
        }(),
        EncodeMessage({"/telvis/recall", {I(9)}}),  // refused by the grammar
        Bytes(2, 0),
    };
    for (const Bytes& packet : packets) SendRaw(panel.port(), packet);
    EXPECT_EQ(panel.Sync().size(), from) << "a dropped packet reached the line";
    // A flood, faster than the panel reads (the system drops the most of it): the panel reads on
    // and still answers.
    const size_t before_flood = panel.Count();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(panel.port()));
    for (int i = 0; i < 50000; ++i) {
        const Bytes& packet = packets[static_cast<size_t>(i) % packets.size()];
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
    EXPECT_EQ(panel.Sync().size(), before_flood) << "after a flood";
    EXPECT_TRUE(panel.Says("telvis: OSC: dropped a packet from 127.0.0.1")) << panel.output();
    EXPECT_TRUE(panel.program().running());
}

// With --osc-allow only those senders are taken, and the program says who can press buttons.
TEST(OscProgram, OnlyAllowedSendersAreTaken) {
    OscPanel panel({"--osc", "127.0.0.1:0", "--osc-allow", "127.0.0.1"});
    ASSERT_NE(panel.port(), 0);
    EXPECT_TRUE(
        panel.Says("OSC: anyone who can send from 127.0.0.1/32 can press the panel's "
                   "buttons"))
        << panel.output();
    panel.Sync();
    const size_t from = panel.Count();
    SendRaw(panel.port(), osc::EncodeMessage({"/telvis/level", {S("phase"), I(40)}}), "127.0.0.2");
    EXPECT_EQ(panel.Sync().size(), from) << "the other sender's level reached the line";
    EXPECT_TRUE(panel.Says("dropped a packet from 127.0.0.2: a sender not accepted"))
        << panel.output();
}

// An address other than loopback without --osc-allow, and wrong OSC options, stop the start
// with a message and status 2, before anything is sent.
TEST(OscProgram, WrongStartsAreRefused) {
    test::TempDir dir;
    test::Pty pty;
    struct Case {
        std::vector<std::string> options;
        std::string says;
    };
    const Case cases[] = {
        {{"--osc", "0.0.0.0:9000"},
         "telvis: --osc 0.0.0.0 is not a loopback address, and OSC has no authentication"},
        {{"--osc", "[::]:9000"}, "--osc-allow ADDRESS[/PREFIX]"},
        {{"--osc-allow", "127.0.0.1"}, "option --osc-allow needs --osc"},
        {{"--osc", "127.0.0.1:0", "--osc-allow", "example.org"}, "option --osc-allow needs"},
        {{"--osc", "127.0.0.1"}, "option --osc needs HOST:PORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv = {TELVIS_PROGRAM, "--headless",
                                         "--listen",     "127.0.0.1:0",
                                         "--data-dir",   (dir.path() / "data").string(),
                                         "--port",       "1=" + pty.slave_path()};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        test::Child program(argv);
        EXPECT_EQ(Finish(program), 2);
        EXPECT_NE(program.output().find(c.says), std::string::npos) << program.output();
    }
    EXPECT_TRUE(pty.ReadUntilQuiet().empty());
}

}  // namespace
}  // namespace telvis
