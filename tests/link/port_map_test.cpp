/*
 * Checks that PortMap starts each port from 1 to 4 on a default device, which depends on the
 * platform, and that setting one port leaves the others as they were. Reading a port outside 1 to
 * 4 throws LinkError, while setting one, or setting an empty device, throws std::invalid_argument.
 * ParsePortAssignment turns --port text into a port and a device, and each refusal quotes the
 * whole text and says why.
 */
#include "link/port_map.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "link/port_control.h"

namespace telvis {
namespace {

// Only port 2 is changed, and port 1 must still read its default afterwards.
TEST(PortMap, StartsOnTheFourStandardSerialDevicesAndTakesAnyPath) {
#ifdef _WIN32
    const char* const first = "COM1";  // Windows' own ports of the same names
    const char* const last = "COM4";
#else
    const char* const first = "/dev/ttyS0";
    const char* const last = "/dev/ttyS3";
#endif
    PortMap map;
    EXPECT_EQ(map.Device(1), first);
    EXPECT_EQ(map.Device(4), last);
    map.SetDevice(2, "/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_EQ(map.Device(2), "/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_EQ(map.Device(1), first);
}

// Reading a bad port and setting one fail with different exception types.
TEST(PortMap, PortsOutsideOneToFourHaveNoDevice) {
    PortMap map;
    for (int port : {0, 5, -1}) {
        SCOPED_TRACE(port);
        EXPECT_THROW(map.Device(port), LinkError);
        EXPECT_THROW(map.SetDevice(port, "/dev/null"), std::invalid_argument);
    }
    EXPECT_THROW(map.SetDevice(1, ""), std::invalid_argument);
}

TEST(PortMap, ParsesPortOption) {
    struct Case {
        const char* text;
        int port;
        const char* device;
    };
    const Case good[] = {
        {"1=/dev/ttyUSB0", 1, "/dev/ttyUSB0"},
        {"4=/tmp/telvis-tty", 4, "/tmp/telvis-tty"},
        {"2=/dev/serial/by-id/a=b", 2, "/dev/serial/by-id/a=b"},  // only the first '=' splits
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePortAssignment(c.text), (PortAssignment{c.port, c.device}));
    }
}

// Each refusal must quote the whole text in double quotes and name the reason. The port is a bare
// digit with nothing around it, unlike the file's COMn, and a leading space is not trimmed.
TEST(PortMap, RefusesMalformedPortOptionSayingWhy) {
    struct Case {
        const char* text;
        const char* why;
    };
    const Case bad[] = {
        {"/dev/ttyUSB0", "no '='"},
        {"", "no '='"},
        {"0=/dev/ttyS0", "1, 2, 3 or 4"},
        {"5=/dev/ttyS0", "1, 2, 3 or 4"},
        {"12=/dev/ttyS0", "1, 2, 3 or 4"},
        {"=/dev/ttyS0", "1, 2, 3 or 4"},
        {"COM1=/dev/ttyS0", "1, 2, 3 or 4"},
        {" 1=/dev/ttyS0", "1, 2, 3 or 4"},
        {"3=", "path is empty"},
    };
    // ADD_FAILURE runs only when nothing was thrown.
    for (const Case& c : bad) {
        SCOPED_TRACE(c.text);
        try {
            ParsePortAssignment(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(std::string("\"") + c.text + "\""), std::string::npos)
                << message;
            EXPECT_NE(message.find(c.why), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace telvis
