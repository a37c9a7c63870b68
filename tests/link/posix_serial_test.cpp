// The serial device layer on real pseudo-terminals: what reaches the far end, the claim on the
// device, and every failure ending as a LinkError without hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "link/posix/serial_device.h"
#include "support/fakes.h"
#include "support/pty.h"

namespace telvis {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Pty;

// The two ways the panel writes, behind one face so each case runs through both.
struct Sender {
    // Label shown in the trace of each case.
    const char* name;
    // Opens the given port; both senders ignore the map argument and use the map they were built
    // on.
    std::function<void(const PortMap&, int port)> open;
    std::function<void(uint8_t)> write;
    std::function<void()> close;
    // Tells whether the sender holds the device, checked after a refused or failed opening.
    std::function<bool()> is_open;
};

// Owns one port control and one raw device on the same map and session. All's functions capture
// this, so the Senders must outlive them and must not be copied or moved once All has been called.
class Senders {
public:
    // Members start in declaration order, so session is made before control and raw receive it.
    explicit Senders(const PortMap& map)
        : session(std::make_shared<NetSession>()), control(map, session), raw(map, session) {}
    std::vector<Sender> All() {
        return {
            {"port control",
             [this](const PortMap&, int port) {
                 // The port and the only accepted settings are set before opening, since
                 // SetCommPort is refused while the port is open.
                 control.SetCommPort(port);
                 control.SetSettings("9600,N,8,1");
                 control.SetPortOpen(true);
             },
             [this](uint8_t b) { control.Output(b); }, [this] { control.SetPortOpen(false); },
             [this] { return control.PortOpen(); }},
            {"raw device", [this](const PortMap&, int port) { raw.Open(port); },
             [this](uint8_t b) { raw.Write(b); }, [this] { raw.Close(); },
             [this] { return raw.IsOpen(); }},
        };
    }
    std::shared_ptr<NetSession> session;
    PosixPortControl control;
    PosixRawDevice raw;
};

// Command codes and value bytes that a line discipline or flow control would alter or eat:
// 10 and 13 (output translation), 17 and 19 (XON, XOFF), 0, 78 (the terminator), 127, 255.
const Bytes kAwkwardBytes = {0, 10, 13, 17, 19, 78, 100, 78, 3, 127, 128, 255, 10, 10, 13};

// Both senders use the same pseudo-terminal in turn, each closing before the next opens. The
// master must read the same bytes in the same order and then nothing more, so none was translated,
// added or held back.
TEST(PosixSerial, EverySenderDeliversBytesExactly) {
    Pty pty;
    PortMap map;
    map.SetDevice(3, pty.slave_path());
    Senders senders(map);
    for (Sender& s : senders.All()) {
        SCOPED_TRACE(s.name);
        s.open(map, 3);
        for (uint8_t b : kAwkwardBytes) s.write(b);
        s.close();
        EXPECT_EQ(pty.Read(kAwkwardBytes.size()), kAwkwardBytes);
        EXPECT_TRUE(pty.ReadUntilQuiet().empty());
    }
}

// A cooked line with flow control, as a terminal program (or a console) would leave it.
termios CookLine(const std::string& path) {
    // Opens the slave on a descriptor of its own and turns on line feed translation, software and
    // hardware flow control, parity, two stop bits and 38400 baud. Reading the settings back makes
    // the result what the driver kept, which is what the later comparison needs.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    t.c_oflag |= OPOST | ONLCR;
    t.c_iflag |= IXON | IXOFF;
    t.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    ::cfsetspeed(&t, B38400);
    EXPECT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
}

// Reads the line's current settings through a separate descriptor, as any other program would see
// them.
termios LineOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
}

TEST(PosixSerial, RunsRawNineSixHundredEightNOneAndGivesTheLineBackAsItWas) {
    // i picks the sender, and each gets a new pseudo-terminal so one run's settings cannot reach
    // the other.
    for (int i = 0; i < 2; ++i) {
        Pty pty;
        PortMap map;
        map.SetDevice(1, pty.slave_path());
        Senders senders(map);
        Sender s = senders.All()[i];
        SCOPED_TRACE(s.name);
        const termios cooked = CookLine(pty.slave_path());
        s.open(map, 1);
        // Read while the sender holds the line, so these are the settings its opening applied.
        const termios t = LineOf(pty.slave_path());
        EXPECT_EQ(::cfgetospeed(&t), speed_t(B9600));
        EXPECT_EQ(::cfgetispeed(&t), speed_t(B9600));
        // Eight data bits with no parity, one stop bit and no hardware flow control leave exactly
        // CS8 under this mask.
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        s.write(10);
        s.close();
        EXPECT_EQ(pty.Read(1), Bytes{10});  // not 13 10
        // A console or a terminal program keeps its own settings once the panel lets go.
        const termios after = LineOf(pty.slave_path());
        // After closing, the speed and every flag group must match what CookLine left, so the
        // opening's changes were undone.
        EXPECT_EQ(::cfgetospeed(&after), speed_t(B38400));
        EXPECT_EQ(after.c_cflag, cooked.c_cflag);
        EXPECT_EQ(after.c_iflag, cooked.c_iflag);
        EXPECT_EQ(after.c_oflag, cooked.c_oflag);
        EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    }
}

// Root passes TIOCEXCL, so this runs as root in CI on purpose: the claim must still hold.
TEST(PosixSerial, PortControlAndRawDeviceExcludeEachOther) {
    Pty pty;
    PortMap map;
    map.SetDevice(2, pty.slave_path());
    Senders senders(map);
    auto all = senders.All();
    // Each sender in turn holds the device while the other tries it.
    for (int first = 0; first < 2; ++first) {
        Sender& holder = all[first];
        Sender& other = all[1 - first];
        SCOPED_TRACE(std::string(holder.name) + " holds the device");
        holder.open(map, 2);
        EXPECT_THROW(other.open(map, 2), LinkError);
        // The refused opening must leave the other sender closed.
        EXPECT_FALSE(other.is_open());
        holder.close();
        other.open(map, 2);  // free again once the holder lets go
        other.write(78);
        other.close();
        EXPECT_EQ(pty.Read(1), Bytes{78});
    }
}

TEST(PosixSerial, TheExclusiveFlagDoesNotOutliveTheOpening) {
    Pty pty;
    PortMap map;
    map.SetDevice(1, pty.slave_path());
    PosixRawDevice raw(map, std::make_shared<NetSession>());
    // The watcher opens before the device is made exclusive, so it keeps reading the flag through
    // TIOCGEXCL.
    const int watcher = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watcher, 0);
    int excl = -1;
    raw.Open(1);
    ASSERT_EQ(::ioctl(watcher, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1) << "other programs are not kept out while the device is held";
    raw.Close();
    ASSERT_EQ(::ioctl(watcher, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0) << "the tty stays exclusive after the panel let it go";

    // Another program's flag is theirs: root passes it, and leaves it set.
    ASSERT_EQ(::ioctl(watcher, TIOCEXCL), 0);
    // Root's opening passes the flag and any other user's is refused. Either way the flag must
    // stay set afterwards, so closing may clear only a flag its own opening set.
    if (::geteuid() == 0) {
        raw.Open(1);
        raw.Write(78);
        raw.Close();
        EXPECT_EQ(pty.Read(1), Bytes{78});
    } else {
        EXPECT_THROW(raw.Open(1), LinkError);
    }
    ASSERT_EQ(::ioctl(watcher, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1) << "the panel cleared another program's exclusive flag";
    ::ioctl(watcher, TIOCNXCL);
    ::close(watcher);
}

// Messages read "COMn (device): reason". A missing file and a folder give the system's error text,
// and a regular file is refused as not a serial device.
TEST(PosixSerial, DevicesThatCannotBeOpenedFailWithTheirReason) {
    test::TempDir temp;
    const std::filesystem::path& dir = temp.path();
    { std::ofstream(dir / "plain-file") << "not a tty"; }
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string device;
        const char* reason;
    };
    const Case cases[] = {
        {(dir / "absent").string(), "No such file or directory"},
        {(dir / "plain-file").string(), "not a serial device"},
        {(dir / "folder").string(), "Is a directory"},
    };
    for (const Case& c : cases) {
        PortMap map;
        map.SetDevice(4, c.device);
        Senders senders(map);
        for (Sender& s : senders.All()) {
            SCOPED_TRACE(c.device + " via " + s.name);
            try {
                s.open(map, 4);
                ADD_FAILURE() << "opened";
            } catch (const LinkError& e) {
                EXPECT_EQ(std::string(e.what()), "COM4 (" + c.device + "): " + c.reason);
            }
            EXPECT_FALSE(s.is_open());
        }
    }
}

TEST(PosixSerial, AFarEndThatGoesAwayFailsTheNextWrite) {
    PortMap map;
    // One map serves both runs, and SetDevice points COM1 at each new pseudo-terminal.
    for (int i = 0; i < 2; ++i) {
        Pty pty;
        map.SetDevice(1, pty.slave_path());
        Senders senders(map);
        Sender s = senders.All()[i];
        SCOPED_TRACE(s.name);
        s.open(map, 1);
        s.write(100);
        EXPECT_EQ(pty.Read(1), Bytes{100});
        pty.CloseMaster();  // the adapter is pulled out mid-stream
        try {
            // With the master closed, writing to the slave fails with an I/O error, which must
            // surface as a LinkError carrying that text.
            s.write(128);
            ADD_FAILURE() << "wrote to a line with no far end";
        } catch (const LinkError& e) {
            EXPECT_NE(std::string(e.what()).find("Input/output error"), std::string::npos)
                << e.what();
        }
        s.close();  // must not wait for output that can never leave
        EXPECT_FALSE(s.is_open());
    }
}

TEST(PosixSerial, AWriteToABlockedLineFailsInsteadOfWaitingForEver) {
    for (int i = 0; i < 2; ++i) {
        Pty pty;  // nobody reads the master
        PortMap map;
        map.SetDevice(1, pty.slave_path());
        Senders senders(map);
        Sender s = senders.All()[i];
        SCOPED_TRACE(s.name);
        // Fill leaves the pseudo-terminal unable to take more, so the write cannot complete and
        // must end with a TimedOut LinkError instead of blocking.
        pty.Fill();
        s.open(map, 1);
        try {
            s.write(100);
            ADD_FAILURE() << "wrote to a line that takes nothing";
        } catch (const LinkError& e) {
            EXPECT_EQ(e.kind(), LinkError::Kind::TimedOut) << e.what();
            EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
        }
        s.close();  // knows the line is stuck: discards at once instead of draining
        EXPECT_FALSE(s.is_open());
    }
}

// The modem-line requests of one opening, as the device layer makes them.
struct ModemCall {
    // The ioctl request, compared with TIOCMBIS and TIOCMBIC.
    unsigned long request;
    // The modem bits passed with that request.
    int bits;
};
// Globals, because RecordModem is passed as a plain function pointer and cannot carry state of its
// own.
std::vector<ModemCall> g_modem_calls;
int g_modem_error = 0;

// Records each request with its bits. When g_modem_error is set, it fails the way ioctl does,
// returning -1 with errno set.
int RecordModem(int, unsigned long request, int* bits) {
    g_modem_calls.push_back({request, *bits});
    if (g_modem_error == 0) return 0;
    errno = g_modem_error;
    return -1;
}

// Each opening, in either pacing, makes exactly two requests: set DTR first, then clear RTS.
TEST(SerialDevice, EveryOpeningRaisesDtrAndDropsRts) {
    Pty pty;
    g_modem_calls.clear();
    // The globals outlive each test, so they are reset before use.
    g_modem_error = 0;
    SerialDevice device(&RecordModem);
    for (auto pacing : {SerialDevice::Pacing::Queued, SerialDevice::Pacing::Streamed}) {
        g_modem_calls.clear();
        device.Open("COM1", pty.slave_path(), pacing);
        ASSERT_EQ(g_modem_calls.size(), 2u);
        EXPECT_EQ(g_modem_calls[0].request, static_cast<unsigned long>(TIOCMBIS));
        EXPECT_EQ(g_modem_calls[0].bits, TIOCM_DTR);
        EXPECT_EQ(g_modem_calls[1].request, static_cast<unsigned long>(TIOCMBIC));
        EXPECT_EQ(g_modem_calls[1].bits, TIOCM_RTS);
        device.Close();
    }
}

TEST(SerialDevice, ADeviceWithoutModemLinesIsNoFaultButAFailingOneIs) {
    Pty pty;
    SerialDevice device(&RecordModem);
    for (int err : {ENOTTY, EINVAL}) {  // "not supported": a pseudo-terminal, some adapters
        SCOPED_TRACE(err);
        g_modem_error = err;
        // ENOTTY and EINVAL mean the device has no modem lines, and opening must still succeed.
        EXPECT_NO_THROW(device.Open("COM1", pty.slave_path()));
        device.Close();
    }
    g_modem_error = EIO;
    // Any other error, here EIO, fails the opening and leaves the device closed.
    EXPECT_THROW(device.Open("COM1", pty.slave_path()), LinkError);
    EXPECT_FALSE(device.IsOpen());
    // Reset so the later opening, and other tests, see a call that succeeds.
    g_modem_error = 0;
    // The failed opening let go of the device: it opens again, and the real pseudo-terminal
    // answers the real requests without complaint.
    SerialDevice real;
    EXPECT_NO_THROW(real.Open("COM1", pty.slave_path()));
}

// The control starts on COM1, with "9600,n,8,1", and closed. Each refused request throws LinkError
// and keeps the current value.
TEST(PosixPortControl, StartsOnComOneAndRefusesWhatItCannotDo) {
    Pty pty;
    PortMap map;
    map.SetDevice(1, pty.slave_path());
    PosixPortControl control(map, std::make_shared<NetSession>());
    EXPECT_EQ(control.CommPort(), 1);
    EXPECT_EQ(control.Settings(), "9600,n,8,1");
    EXPECT_FALSE(control.PortOpen());

    EXPECT_THROW(control.Output(90), LinkError);  // not open
    for (int port : {0, 5}) {
        SCOPED_TRACE(port);
        EXPECT_THROW(control.SetCommPort(port), LinkError);
        EXPECT_EQ(control.CommPort(), 1);
    }
    for (const char* s : {"9600,N,8,1", "9600,n,8,1"}) {
        SCOPED_TRACE(s);
        EXPECT_NO_THROW(control.SetSettings(s));
        // The settings text is kept as given, so either case of the parity letter reads back
        // unchanged.
        EXPECT_EQ(control.Settings(), s);
    }
    // Only 9600 baud, no parity, 8 data bits and 1 stop bit are accepted, with all four fields and
    // no spaces.
    for (const char* s :
         {"19200,N,8,1", "9600,E,8,1", "9600,N,7,1", "9600,N,8,2", "9600,N,8", "", "9600, N,8,1"}) {
        SCOPED_TRACE(s);
        EXPECT_THROW(control.SetSettings(s), LinkError);
    }
    control.SetPortOpen(true);
    EXPECT_THROW(control.SetCommPort(2), LinkError);  // the open port is kept
    EXPECT_EQ(control.CommPort(), 1);
    control.Output(91);
    control.SetPortOpen(false);
    EXPECT_EQ(pty.Read(1), Bytes{91});
    control.SetCommPort(2);
    EXPECT_EQ(control.CommPort(), 2);
}

// An out-of-range port leaves the raw device closed. Writing while closed throws, while closing
// when already closed does not.
TEST(PosixRawDevice, PortsOutsideOneToFourOpenNothing) {
    PortMap map;
    PosixRawDevice raw(map, std::make_shared<NetSession>());
    for (int port : {0, 5, -3}) {
        SCOPED_TRACE(port);
        EXPECT_THROW(raw.Open(port), LinkError);
        EXPECT_FALSE(raw.IsOpen());
    }
    EXPECT_THROW(raw.Write(1), LinkError);
    EXPECT_NO_THROW(raw.Close());
}

// The map is read only at opening, so a change reaches the next Open and not the open device:
// bytes 1 and 2 go to a, and byte 3 goes to b.
TEST(PosixRawDevice, FollowsAChangeOfTheMapAtTheNextOpening) {
    Pty a, b;
    PortMap map;
    map.SetDevice(1, a.slave_path());
    PosixRawDevice raw(map, std::make_shared<NetSession>());
    raw.Open(1);
    raw.Write(1);
    map.SetDevice(1, b.slave_path());
    raw.Write(2);  // still the device opened
    raw.Open(1);   // reopening lets go of the old device and takes the new one
    raw.Write(3);
    raw.Close();
    EXPECT_EQ(a.Read(2), (Bytes{1, 2}));
    EXPECT_EQ(b.Read(1), Bytes{3});
}

}  // namespace
}  // namespace telvis
