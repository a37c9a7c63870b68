// The network device against a terminal server played by the test on loopback: what goes on
// the connection in both kinds, the Telnet negotiation, the pace of a stream, and how each
// failure is reported.
#include "link/posix/net_device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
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
#include "link/telnet.h"

namespace telvis {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace telnet;

// A listening socket on 127.0.0.1 whose connections are served, one after another, by
// `serve` on a thread of the server's own.
class FakeServer {
public:
    explicit FakeServer(std::function<void(int fd, FakeServer&)> serve) : serve_(std::move(serve)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "cannot listen";
        }
        port_ = ntohs(a.sin_port);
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
        }
    }

    std::function<void(int, FakeServer&)> serve_;
    int listener_ = -1;
    int port_ = 0;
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

TEST(NetDevice, Rfc2217SetsTheFarPortUpAndDoublesEvery255) {
    FakeServer server(ServeRfc2217);
    NetDevice device;
    device.Open("COM1", server.Address("rfc2217"));
    for (uint8_t b : kValues) device.Write(b);
    device.Close();
    EXPECT_FALSE(device.IsOpen());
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
    EXPECT_EQ(server.values(), Concat({TelnetClient().Greeting(),
                                       {kIac, kDont, 1},
                                       setup,
                                       {255, 255, 13, 10, 0, 78, 17, 19}}));
}

TEST(NetDevice, RawTcpCarriesTheBytesAsTheyAreAndEachOpeningIsAConnection) {
    FakeServer server(ServeRaw);
    NetDevice device;
    for (int opening = 0; opening < 3; ++opening) {
        device.Open("COM1", server.Address("tcp"));
        for (uint8_t b : kValues) device.Write(b);
        device.Close();
    }
    EXPECT_EQ(server.values(), Concat({kValues, kValues, kValues}));
    EXPECT_EQ(server.served.load(), 3) << "closing returns once the server has finished";
}

TEST(NetDevice, ANameIsLookedUp) {
    FakeServer server(ServeRaw);
    NetDevice device;
    device.Open("COM1", "tcp://localhost:" + std::to_string(server.port()));
    device.Write(91);
    device.Close();
    EXPECT_EQ(server.values(), Bytes{91});
}

// A held arrow: never ahead of the far line, and closing leaves the far line its time.
TEST(NetDevice, AStreamKeepsTheLinesPaceAndClosingLeavesTheLastByteItsTime) {
    FakeServer server(ServeRaw);
    NetDevice device;
    device.Open("COM1", server.Address("tcp"), LineDevice::Pacing::Streamed);
    constexpr int kBytes = 40;
    const auto start = Clock::now();
    for (int i = 0; i < kBytes; ++i) device.Write(static_cast<uint8_t>(i));
    device.Close();
    const auto closed = Clock::now();
    const auto arrivals = server.received();
    ASSERT_EQ(arrivals.size(), size_t(kBytes));
    for (int i = 1; i < kBytes; ++i) {
        EXPECT_GE(arrivals[i].at - start, (i - 1) * CharacterTime()) << "byte " << i;
    }
    EXPECT_GE(closed - start, kBytes * CharacterTime());
}

TEST(NetDevice, FailuresNameTheAddressAndTheReason) {
    // A server that turns the connection away, saying why, as a terminal server whose port is
    // taken does.
    FakeServer busy([](int fd, FakeServer& s) {
        s.Read(fd, 9);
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
        int error;
        const char* says;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(closed_port), LinkError::Kind::NoSuchDevice,
         ECONNREFUSED, "connection refused"},
        {silent.Address("rfc2217"), LinkError::Kind::TimedOut, 0, "no answer to the COM-PORT"},
        {refusing.Address("rfc2217"), LinkError::Kind::NotSerial, 0, "refuses the COM-PORT-OPTION"},
        {busy.Address("rfc2217"), LinkError::Kind::Gone, 0, "it said \"Port in use\""},
        {"tcp://no-such-host.invalid:4001", LinkError::Kind::NoSuchDevice, 0, "cannot find host"},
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
                EXPECT_EQ(e.error(), c.error) << message;
            }
        }
        EXPECT_FALSE(device.IsOpen());
        // The bound of an opening is 2 s; the margin is for a loaded machine.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    }
}

TEST(NetDevice, AConnectionTheServerDropsFailsTheNextWrite) {
    for (const char* kind : {"tcp", "rfc2217"}) {
        SCOPED_TRACE(kind);
        std::atomic<bool> dropped{false};
        FakeServer server([&](int fd, FakeServer& s) {
            if (std::string(kind) == "rfc2217") {
                s.Read(fd, 9);
                FakeServer::Send(fd, {kIac, kDo, kComPort});
            }
            s.Read(fd, std::string(kind) == "rfc2217" ? TelnetClient::LineSetup().size() + 1 : 1);
            ::shutdown(fd, SHUT_RDWR);
            dropped = true;
        });
        NetDevice device;
        device.Open("COM1", server.Address(kind));
        device.Write(91);
        while (!dropped) std::this_thread::yield();
        try {
            device.Write(78);
            device.Write(78);  // a reset may only show at the second
            ADD_FAILURE() << "written";
        } catch (const LinkError& e) {
            EXPECT_EQ(e.kind(), LinkError::Kind::Gone) << e.what();
        }
        EXPECT_FALSE(device.IsOpen());
    }
}

}  // namespace
}  // namespace telvis
