// The network device against a terminal server played by the test on loopback: what goes on
// the connection in both kinds, the Telnet negotiation, the pace of a stream, and how each
// failure is reported.
#include "link/net_device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/line_timing.h"
#include "link/serial_devices.h"
#include "link/telnet.h"
#include "support/as_nobody.h"
#include "support/flood_server.h"
#include "support/loopback.h"

namespace telvis {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace telnet;

// A listening socket on 127.0.0.1 whose connections are served, one after another, by
// `serve` on a thread of the server's own.
class FakeServer {
public:
    explicit FakeServer(std::function<void(int fd, FakeServer&)> serve)
        : serve_(std::move(serve)), listener_(test::ListenOnLoopback(port_)) {
        if (port_ == 0) ADD_FAILURE() << "cannot listen";
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string Address(const char* kind) const {
        return std::string(kind) + "://127.0.0.1:" + std::to_string(port_);
    }
    int port() const { return port_; }

    // Reads until the client has closed its side or `bound` has passed; every byte is kept
    // with the moment it arrived.
    void ReadToEnd(int fd, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        const auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            uint8_t buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return;
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) received_.push_back({buf[i], Clock::now()});
        }
    }
    // Reads exactly `count` bytes (within a bound) and returns them.
    Bytes Read(int fd, size_t count) {
        Bytes out;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (out.size() < count && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            uint8_t b;
            if (::read(fd, &b, 1) != 1) break;
            out.push_back(b);
            std::lock_guard lock(mutex_);
            received_.push_back({b, Clock::now()});
        }
        return out;
    }
    static void Send(int fd, const Bytes& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    struct Arrival {
        uint8_t value;
        Clock::time_point at;
    };
    std::vector<Arrival> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    Bytes values() const {
        Bytes out;
        for (const Arrival& a : received()) out.push_back(a.value);
        return out;
    }
    std::atomic<int> served{0};
    std::atomic<int> closed{0};

private:
    void Run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve_(fd, *this);
            ++served;  // before the client can see the close
            ::close(fd);
            ++closed;  // the client's side sees the close from now on
        }
    }

    std::function<void(int, FakeServer&)> serve_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Arrival> received_;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kValues = {255, 13, 10, 0, 78, 17, 19};

TEST(TelnetClient, AnswersEveryRequestItDidNotMakeWithARefusalWhateverThePieces) {
    // What a Telnet server says first, with its answers to our offers, a notification in a
    // subnegotiation (with an escaped 255 inside) and some text.
    const Bytes server = {kIac, kWill, 1,       kIac, kDo,   3,       kIac, kDo,  kComPort,
                          kIac, kWill, kBinary, kIac, kDo,   kBinary, kIac, kSb,  kComPort,
                          107,  kIac,  kIac,    kIac, kSe,   'h',     'i',  kIac, kIac,
                          kIac, kWont, 5,       kIac, kDont, 24};
    const Bytes want = {kIac, kDont, 1, kIac, kWont, 3};
    for (size_t piece : {server.size(), size_t(1), size_t(2), size_t(5)}) {
        SCOPED_TRACE(piece);
        TelnetClient client;
        Bytes replies;
        for (size_t at = 0; at < server.size(); at += piece) {
            client.Receive(server.data() + at, std::min(piece, server.size() - at), replies);
        }
        EXPECT_EQ(replies, want);
        EXPECT_EQ(client.com_port(), TelnetClient::ComPort::Accepted);
        EXPECT_EQ(client.said(), "hi");
    }
    TelnetClient refused;
    Bytes replies;
    const Bytes dont = {kIac, kDont, kComPort};
    refused.Receive(dont.data(), dont.size(), replies);
    EXPECT_EQ(refused.com_port(), TelnetClient::ComPort::Refused);
    EXPECT_TRUE(replies.empty());
}

TEST(TelnetClient, RefusesEachOptionOnceHoweverOftenItIsAsked) {
    TelnetClient client;
    Bytes replies;
    const Bytes asked = {kIac, kDo, 3, kIac, kWill, 1, kIac, kDo, 3, kIac, kWill, 1};
    for (int i = 0; i < 1000; ++i) client.Receive(asked.data(), asked.size(), replies);
    EXPECT_EQ(replies, (Bytes{kIac, kWont, 3, kIac, kDont, 1}));
    // Every option asked both ways: the most a connection is ever answered.
    for (int option = 0; option < 256; ++option) {
        const Bytes both = {kIac, kDo, uint8_t(option), kIac, kWill, uint8_t(option)};
        client.Receive(both.data(), both.size(), replies);
    }
    EXPECT_LE(replies.size(), TelnetClient::kMostReplies);
}

// A server with the COM-PORT-OPTION: accepts it after asking for echo, then keeps all it gets.
void ServeRfc2217(int fd, FakeServer& server) {
    server.Read(fd, 9);  // the greeting
    FakeServer::Send(
        fd, {kIac, kWill, 1, kIac, kDo, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary});
    server.ReadToEnd(fd);
}

void ServeRaw(int fd, FakeServer& server) {
    server.ReadToEnd(fd);
}

TEST(NetDevice, Rfc2217SetsTheFarPortUpOnceAndDoublesEvery255) {
    FakeServer server(ServeRfc2217);
    NetDevice device;
    for (int opening = 0; opening < 2; ++opening) {
        device.Open("COM1", server.Address("rfc2217"));
        for (uint8_t b : kValues) device.Write(b);
        device.Close();
        EXPECT_FALSE(device.IsOpen());
    }
    device.session().End();
    const Bytes setup = {kIac, kSb,  kComPort, kSetBaudRate, 0,
                         0,    0x25, 0x80,     kIac,         kSe,  // 9600
                         kIac, kSb,  kComPort, kSetDataSize, 8,
                         kIac, kSe,  // 8 bits
                         kIac, kSb,  kComPort, kSetParity,   kParityNone,
                         kIac, kSe,  // none
                         kIac, kSb,  kComPort, kSetStopSize, kStopSize1,
                         kIac, kSe,  // 1 stop bit
                         kIac, kSb,  kComPort, kSetControl,  kNoFlowControl,
                         kIac, kSe,  // no flow control
                         kIac, kSb,  kComPort, kSetControl,  kDtrOn,
                         kIac, kSe,  // DTR on
                         kIac, kSb,  kComPort, kSetControl,  kRtsOff,
                         kIac, kSe};  // RTS off
    const Bytes values = {255, 255, 13, 10, 0, 78, 17, 19};
    EXPECT_EQ(server.values(),
              Concat({TelnetClient().Greeting(), {kIac, kDont, 1}, setup, values, values}));
    EXPECT_EQ(server.served.load(), 1);
}

// The port control and the raw device: two paths, one connection, one holder at a time.
TEST(NetDevice, BothPathsShareOneConnectionForTheWholeSession) {
    FakeServer server(ServeRaw);
    const auto session = std::make_shared<NetSession>();
    NetDevice control(session), raw(session);
    const std::string address = server.Address("tcp");
    for (int operation = 0; operation < 3; ++operation) {
        control.Open("COM1", address);
        control.Write(91);
        EXPECT_THROW(raw.Open("COM1", address), LinkError) << "while the control holds it";
        control.Write(78);
        control.Close();
        raw.Open("COM1", address, LineDevice::Pacing::Streamed);
        raw.Write(100);
        raw.Write(uint8_t(operation));
        raw.Close();
    }
    EXPECT_EQ(server.served.load(), 0) << "the connection is still up";
    session->End();
    EXPECT_EQ(server.served.load(), 1) << "ending waits for the server to finish";
    EXPECT_EQ(session->connections(), 1u);
    EXPECT_EQ(server.values(), (Bytes{91, 78, 100, 0, 91, 78, 100, 1, 91, 78, 100, 2}));
}

TEST(NetDevice, AnotherAddressEndsTheSessionFirst) {
    FakeServer first(ServeRaw), second(ServeRaw);
    NetDevice device;
    device.Open("COM1", first.Address("tcp"));
    device.Write(1);
    device.Close();
    device.Open("COM2", second.Address("tcp"));
    EXPECT_EQ(first.served.load(), 1);
    device.Write(2);
    device.Close();
    device.session().End();
    EXPECT_EQ(first.values(), Bytes{1});
    EXPECT_EQ(second.values(), Bytes{2});
}

// A server restarted while the panel is idle: the next operation connects again, silently, and
// its bytes arrive. Only once: a failing new connection is the operation's failure.
TEST(NetDevice, ADeadIdleSessionIsReplacedOnceWithoutAWord) {
    for (const char* kind : {"tcp", "rfc2217"}) {
        SCOPED_TRACE(kind);
        const bool telnet = std::string(kind) == "rfc2217";
        FakeServer server([&](int fd, FakeServer& s) {
            if (telnet) {
                s.Read(fd, 9);
                FakeServer::Send(fd, {kIac, kDo, kComPort});
                s.Read(fd, TelnetClient::LineSetup().size() + 1);
            } else {
                s.Read(fd, 1);
            }
            if (s.served == 0) return;  // the first connection is closed after one byte
            s.ReadToEnd(fd);
        });
        NetDevice device;
        device.Open("COM1", server.Address(kind));
        device.Write(91);
        device.Close();
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (server.closed == 0 && Clock::now() < deadline) std::this_thread::yield();
        device.Open("COM1", server.Address(kind));
        device.Write(92);
        device.Close();
        EXPECT_EQ(device.session().connections(), 2u);
        device.session().End();
        const Bytes got = server.values();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[got.size() - 1], 92);
    }
}

TEST(NetDevice, RawTcpCarriesTheBytesAsTheyAre) {
    FakeServer server(ServeRaw);
    NetDevice device;
    device.Open("COM1", server.Address("tcp"));
    for (uint8_t b : kValues) device.Write(b);
    device.Close();
    device.session().End();
    EXPECT_EQ(server.values(), kValues);
}

TEST(NetDevice, ANameIsLookedUp) {
    FakeServer server(ServeRaw);
    NetDevice device;
    device.Open("COM1", "tcp://localhost:" + std::to_string(server.port()));
    device.Write(91);
    device.Close();
    device.session().End();
    EXPECT_EQ(server.values(), Bytes{91});
}

// A held arrow: never ahead of the far line; the end of the session leaves the far line its
// time, an operation's end does not wait at all.
TEST(NetDevice, AStreamKeepsTheLinesPaceAndTheEndLeavesTheLastByteItsTime) {
    FakeServer server(ServeRaw);
    NetDevice device;
    device.Open("COM1", server.Address("tcp"), LineDevice::Pacing::Streamed);
    constexpr int kBytes = 40;
    const auto start = Clock::now();
    for (int i = 0; i < kBytes; ++i) device.Write(static_cast<uint8_t>(i));
    device.Close();
    device.session().End();
    const auto ended = Clock::now();
    const auto arrivals = server.received();
    ASSERT_EQ(arrivals.size(), size_t(kBytes));
    for (int i = 1; i < kBytes; ++i) {
        EXPECT_GE(arrivals[i].at - start, (i - 1) * CharacterTime()) << "byte " << i;
    }
    EXPECT_GE(ended - start, kBytes * CharacterTime());
}

TEST(NetDevice, FailuresNameTheAddressTheReasonAndWhatToDo) {
    // A server that turns the connection away, saying why, as a terminal server whose port is
    // taken does: in one piece after its answer to the option, or at once on a raw port.
    FakeServer busy([](int fd, FakeServer& s) {
        s.Read(fd, 9);
        FakeServer::Send(
            fd, {kIac, kDo, kComPort, 'P', 'o', 'r', 't', ' ', 'i', 'n', ' ', 'u', 's', 'e'});
    });
    FakeServer busy_raw([](int fd, FakeServer&) {
        FakeServer::Send(fd, {'P', 'o', 'r', 't', ' ', 'i', 'n', ' ', 'u', 's', 'e'});
    });
    FakeServer silent([](int fd, FakeServer& s) { s.ReadToEnd(fd, std::chrono::seconds(4)); });
    FakeServer refusing([](int fd, FakeServer& s) {
        s.Read(fd, 9);
        FakeServer::Send(fd, {kIac, kDont, kComPort});
        s.ReadToEnd(fd);
    });
    const int closed_port = [] {
        FakeServer gone(ServeRaw);
        return gone.port();
    }();
    struct Case {
        std::string address;
        LinkError::Kind kind;
        int error;  // -1: either a close (0) or a reset
        const char* says;
        std::string remedy;
    };
    const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
    const Case cases[] = {
        {"tcp://" + closed, LinkError::Kind::NoSuchDevice, ECONNREFUSED, "connection refused",
         "Nothing listens on 127.0.0.1 port " + std::to_string(closed_port)},
        {silent.Address("rfc2217"), LinkError::Kind::TimedOut, 0, "no answer to the COM-PORT",
         "probably set up as raw TCP. Use " + silent.Address("tcp")},
        {refusing.Address("rfc2217"), LinkError::Kind::NotSerial, 0, "refuses the COM-PORT-OPTION",
         "Use " + refusing.Address("tcp")},
        {busy.Address("rfc2217"), LinkError::Kind::InUse, -1, "it said \"Port in use\"",
         "held by another client"},
        {busy_raw.Address("tcp"), LinkError::Kind::InUse, -1, "it said \"Port in use\"",
         "held by another client"},
        {"tcp://no-such-host.invalid:4001", LinkError::Kind::NoSuchDevice, 0, "cannot find host",
         "no-such-host.invalid cannot be found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        NetDevice device;
        const auto start = Clock::now();
        try {
            device.Open("COM3", c.address);
            ADD_FAILURE() << "opened";
        } catch (const LinkError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("COM3 (" + c.address + "): ", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(e.device(), c.address);
            // A name server that does not answer here is bounded like the rest.
            if (c.address.find(".invalid") == std::string::npos) {
                EXPECT_EQ(e.kind(), c.kind) << message;
                if (c.error >= 0) {
                    EXPECT_EQ(e.error(), c.error) << message;
                }
                EXPECT_NE(e.remedy().find(c.remedy), std::string::npos) << e.remedy();
            }
            const std::string detail = LinkFailureDetail(3, e);
            EXPECT_NE(detail.find("\nDevice: " + c.address + "\n"), std::string::npos) << detail;
            EXPECT_NE(detail.find(e.remedy()), std::string::npos) << detail;
            for (const char* never : {"cable", "serial device", "/dev/"}) {
                EXPECT_EQ(detail.find(never), std::string::npos) << detail;
            }
        }
        EXPECT_FALSE(device.IsOpen());
        // The bound of an opening is 2 s; the margin is for a loaded machine.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    }
}

// Under a process limit the name lookup's thread cannot start: the opening fails as any other,
// and the program does not abort. Tried in a child that has dropped root (whom the limit does
// not bind) and may start no thread at all.
TEST(NetDevice, ALookupThatCannotStartItsThreadFailsTheOpening) {
    const test::ChildRun run = test::AsNobody([] {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("no limit");
        try {
            NetDevice device;
            device.Open("COM1", "tcp://localhost:4001");
        } catch (const LinkError& e) {
            return std::string(e.what());
        }
        return std::string("opened");
    });
    ASSERT_TRUE(WIFEXITED(run.status)) << "the child died of signal " << WTERMSIG(run.status);
    ASSERT_EQ(WEXITSTATUS(run.status), 0) << "the child could not drop root";
    EXPECT_NE(run.said.find("cannot start the name lookup"), std::string::npos) << run.said;
}

// In the middle of an operation nothing is reconnected: the write fails, and the device is
// closed, so no later byte of that operation can go on another connection.
TEST(NetDevice, AConnectionTheServerDropsFailsTheNextWrite) {
    for (const char* kind : {"tcp", "rfc2217"}) {
        SCOPED_TRACE(kind);
        std::atomic<bool> dropped{false};
        FakeServer server([&](int fd, FakeServer& s) {
            if (std::string(kind) == "rfc2217") {
                s.Read(fd, 9);
                FakeServer::Send(fd, {kIac, kDo, kComPort});
            }
            s.Read(fd, std::string(kind) == "rfc2217" ? TelnetClient::LineSetup().size() + 2 : 2);
            ::shutdown(fd, SHUT_RDWR);
            dropped = true;
        });
        NetDevice device;
        // A first operation carried whole: the connection is known to be ours. (A close during
        // a fresh connection's first operation is the server turning us away.)
        device.Open("COM1", server.Address(kind));
        device.Write(91);
        device.Close();
        device.Open("COM1", server.Address(kind));
        device.Write(92);
        while (!dropped) std::this_thread::yield();
        try {
            device.Write(78);
            device.Write(78);  // a reset may only show at the second
            ADD_FAILURE() << "written";
        } catch (const LinkError& e) {
            EXPECT_EQ(e.kind(), LinkError::Kind::Gone) << e.what();
            EXPECT_NE(e.remedy().find("connects again"), std::string::npos) << e.remedy();
        }
        EXPECT_FALSE(device.IsOpen());
        EXPECT_THROW(device.Write(100), LinkError);
        EXPECT_EQ(device.session().connections(), 1u);
    }
}

// Servers that send without end, each kind: the operation ends at its bound with a failure,
// never later than the write bound, and what is answered stays small.
TEST(NetDevice, AFloodingServerEndsTheOperationAtItsBound) {
    for (const test::Flood& flood : test::Floods()) {
        SCOPED_TRACE(flood.what);
        test::FloodServer server(flood);
        NetDevice device;
        const auto start = Clock::now();
        try {
            device.Open("COM1", server.Address(), LineDevice::Pacing::Streamed);
            for (int i = 0; i < 100000; ++i) device.Write(uint8_t(i));
            ADD_FAILURE() << "the flood went unnoticed";
        } catch (const LinkError& e) {
            EXPECT_FALSE(device.IsOpen());
            EXPECT_NE(std::string(e.what()).find("sends without end"), std::string::npos)
                << e.what();
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));  // the bound is 2 s
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (server.ended == 0 && Clock::now() < deadline) std::this_thread::yield();
        EXPECT_LE(server.answered.load(),
                  long(9 + TelnetClient::LineSetup().size() + TelnetClient::kMostReplies));
    }
}

}  // namespace
}  // namespace telvis
