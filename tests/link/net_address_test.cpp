// Network addresses given as devices: what is taken, what is refused and what the refusal says.
#include "link/net_address.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "link/port_map.h"

namespace telvis {
namespace {

using Protocol = NetAddress::Protocol;

// Each good case is checked four ways: IsNetAddress recognizes it, ParseNetAddress gives the
// expected fields, ToString writes it as it would be given again, and CheckDevice accepts it. The
// written form can differ from the input: "TCP" comes back as "tcp", the port "04001" as 4001, and
// a trailing dot on a name is kept.
TEST(NetAddress, TakesBothKindsWithNamesAndBothAddressFamilies) {
    struct Case {
        const char* text;
        // Brace order is protocol, host, port; an IPv6 host is held without its brackets, so
        // "[::1]" is stored as "::1".
        NetAddress want;
        const char* written;  // ToString(): as it would be given again
    };
    const Case good[] = {
        {"tcp://ts1.plant.example:4001",
         {Protocol::Tcp, "ts1.plant.example", 4001},
         "tcp://ts1.plant.example:4001"},
        {"rfc2217://10.0.0.7:2217",
         {Protocol::Rfc2217, "10.0.0.7", 2217},
         "rfc2217://10.0.0.7:2217"},
        {"tcp://[::1]:1", {Protocol::Tcp, "::1", 1}, "tcp://[::1]:1"},
        {"rfc2217://[fe80::1%eth0]:65535",
         {Protocol::Rfc2217, "fe80::1%eth0", 65535},
         "rfc2217://[fe80::1%eth0]:65535"},
        {"TCP://localhost:7000", {Protocol::Tcp, "localhost", 7000}, "tcp://localhost:7000"},
        {"tcp://rack_3-ts:04001", {Protocol::Tcp, "rack_3-ts", 4001}, "tcp://rack_3-ts:4001"},
        {"tcp://ts1.plant.example.:4001",
         {Protocol::Tcp, "ts1.plant.example.", 4001},
         "tcp://ts1.plant.example.:4001"},
        {"tcp://[::ffff:10.0.0.7]:4001",
         {Protocol::Tcp, "::ffff:10.0.0.7", 4001},
         "tcp://[::ffff:10.0.0.7]:4001"},
        {"tcp://[fe80::1%2]:4001", {Protocol::Tcp, "fe80::1%2", 4001}, "tcp://[fe80::1%2]:4001"},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(IsNetAddress(c.text));
        const NetAddress got = ParseNetAddress(c.text);
        EXPECT_EQ(got, c.want);
        // ToString puts the brackets back around a host holding ':', with any zone such as "%eth0"
        // or "%2" inside them, so the written text parses to the same address.
        EXPECT_EQ(got.ToString(), c.written);
        EXPECT_NO_THROW(CheckDevice(c.text));
    }
}

TEST(NetAddress, RefusesMalformedAddressesSayingWhatWasExpected) {
    struct Case {
        const char* text;
        const char* why;
    };
    const Case bad[] = {
        {"telnet://host:23", "unknown kind \"telnet\""},
        {"udp://host:4001", "unknown kind"},
        {"tcp://", "no host"},
        {"tcp://host", "no \":PORT\""},
        {"tcp://:4001", "no host"},
        {"tcp://host:", "no port number"},
        {"tcp://host:0", "out of range"},
        {"tcp://host:65536", "out of range"},
        {"tcp://host:123456", "out of range"},
        {"tcp://host:40a1", "not a number"},
        {"tcp://host:-1", "not a number"},
        {"tcp://::1:4001", "IPv6 address must be written in brackets"},
        {"tcp://[::1:4001", "no ']'"},
        {"tcp://[::1]4001", "no \":PORT\""},
        {"tcp://[]:4001", "empty IPv6"},
        {"tcp://[10.0.0.1]:4001", "not an IPv6 address"},
        {"tcp://[::g]:4001", "not an IPv6 address"},
        {"tcp://[:]:4001", "not an IPv6 address"},
        {"tcp://[:::::::::]:4001", "not an IPv6 address"},
        {"tcp://[1.2.3.4:]:4001", "not an IPv6 address"},
        {"tcp://[::1%]:4001", "not an IPv6 address"},
        {"tcp://[::1%eth 0]:4001", "not an IPv6 address"},
        {"tcp://[fe80::1%a/b]:4001", "not an IPv6 address"},
        {"tcp://-:4001", "not a host name"},
        {"tcp://..:4001", "not a host name"},
        {"tcp://_:4001", "not a host name"},
        {"tcp://ts1..plant:4001", "not a host name"},
        {"tcp://-ts1:4001", "not a host name"},
        {"tcp://ts1-.plant:4001", "not a host name"},
        {"tcp://10.0.0.256:4001", "not a host name"},
        {"tcp://1.2.3:4001", "not a host name"},
        {"tcp://host name:4001", "not a host name"},
        {"tcp://user@host:4001", "not a host name"},
        {"tcp://host:4001/path", "not a number"},
    };
    // A NUL in a zone or a name, as a pasted address may carry: refused, not cut short.
    for (const std::string& text :
         {std::string("tcp://[::1%e\0x]:4001", 20), std::string("tcp://[::1\0]:4001", 17),
          std::string("tcp://ts1\0.evil:4001", 20)}) {
        // The NUL inputs are built with explicit lengths (20, 17, 20 bytes) because a plain C
        // string would end at the NUL and so would never carry the byte to the parser.
        EXPECT_THROW(ParseNetAddress(text), std::invalid_argument) << text.size();
    }
    for (const Case& c : bad) {
        SCOPED_TRACE(c.text);
        // Every bad text is still recognized as an address, so it reaches the parser and gets its
        // specific refusal rather than being taken as a file path.
        EXPECT_TRUE(IsNetAddress(c.text));
        try {
            ParseNetAddress(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            // The message must quote the whole input, name the reason, and name the two accepted
            // forms.
            EXPECT_NE(message.find(std::string("\"") + c.text + "\""), std::string::npos)
                << message;
            EXPECT_NE(message.find(c.why), std::string::npos) << message;
            EXPECT_NE(message.find("expected tcp://HOST:PORT or rfc2217://HOST:PORT"),
                      std::string::npos)
                << message;
        }
        // CheckDevice refuses it too, so a malformed address never passes as a device.
        EXPECT_THROW(CheckDevice(c.text), std::invalid_argument);
    }
}

TEST(NetAddress, PathsAreNotAddresses) {
    // These hold "://" or a colon yet are not addresses, so CheckDevice lets them through as
    // paths.
    for (const char* path : {"/dev/ttyUSB0", "/tmp/tcp://x", "ttyS0", "./a://b", "C:/x"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(IsNetAddress(path));
        EXPECT_NO_THROW(CheckDevice(path));
    }
    // The empty text is the one device refused here.
    EXPECT_THROW(CheckDevice(""), std::invalid_argument);
}

// The option --port checks an address where it is given, not at the first send.
TEST(NetAddress, ThePortOptionAndThePortMapTakeAddressesAndRefuseMalformedOnes) {
    // The text after '=' is kept as given, brackets included, with the port number before it.
    EXPECT_EQ(ParsePortAssignment("2=rfc2217://[::1]:2217"),
              (PortAssignment{2, "rfc2217://[::1]:2217"}));
    try {
        ParsePortAssignment("1=tcp://ts1:70000");
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        // The refusal opens with the option and its quoted argument, so the operator sees which
        // --port was wrong, then carries the address error with its 1-to-65535 range.
        EXPECT_EQ(message.rfind("--port \"1=tcp://ts1:70000\": ", 0), 0u) << message;
        EXPECT_NE(message.find("PORT from 1 to 65535"), std::string::npos) << message;
    }
    PortMap map;
    map.SetDevice(3, "tcp://ts1:4001");
    EXPECT_EQ(map.Device(3), "tcp://ts1:4001");
    // A refused SetDevice leaves port 3's earlier device in place: a bad edit does not clear a
    // working mapping.
    EXPECT_THROW(map.SetDevice(3, "tcp://ts1"), std::invalid_argument);
    EXPECT_EQ(map.Device(3), "tcp://ts1:4001");
}

}  // namespace
}  // namespace telvis
