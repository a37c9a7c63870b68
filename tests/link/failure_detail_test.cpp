// What a failure report tells the operator: the serial devices found in the system's tables,
// the processes holding a device, and the detailed text for each kind of failure, made from
// real failures of the serial layer wherever this machine can produce them.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "link/serial_devices.h"
#include "support/as_nobody.h"
#include "support/fakes.h"
#include "support/pty.h"

namespace telvis {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

void Link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
}

// A made-up system: a USB adapter behind ttyUSB0 with a by-id link, a built-in port with a
// UART (ttyS0), a reserved port without one (ttyS1) and a virtual terminal (tty1).
struct FakeSystem {
    FakeSystem() {
        const fs::path usb = roots.sys / "devices/pci0000:00/usb1/1-1";
        Write(usb / "idVendor", "0403");
        Write(usb / "product", "FT232R USB UART");
        Write(usb / "manufacturer", "FTDI");
        Write(usb / "serial", "A10K1234");
        const fs::path port = usb / "1-1:1.0/ttyUSB0";
        Link(roots.sys / "bus/usb-serial/drivers/ftdi_sio", port / "driver");
        Link(port / "tty/ttyUSB0", roots.sys / "class/tty/ttyUSB0");
        Link(port, port / "tty/ttyUSB0/device");

        // ttyS0 as newer kernels show it, with the serial core's controller and port devices
        // between the UART's driver and the tty; ttyS1 as older ones do.
        const fs::path platform = roots.sys / "devices/platform/serial8250";
        Link(roots.sys / "bus/platform/drivers/serial8250", platform / "driver");
        const fs::path ctrl = platform / "serial8250:0";
        Link(roots.sys / "bus/serial-base/drivers/ctrl", ctrl / "driver");
        const fs::path port0 = ctrl / "serial8250:0.0";
        Link(roots.sys / "bus/serial-base/drivers/port", port0 / "driver");
        Link(port0, port0 / "tty/ttyS0/device");
        Link(port0 / "tty/ttyS0", roots.sys / "class/tty/ttyS0");
        Write(port0 / "tty/ttyS0/type", "4");
        Link(platform, platform / "tty/ttyS1/device");
        Link(platform / "tty/ttyS1", roots.sys / "class/tty/ttyS1");
        Write(platform / "tty/ttyS1/type", "0");
        fs::create_directories(roots.sys / "devices/virtual/tty/tty1");
        Link(roots.sys / "devices/virtual/tty/tty1", roots.sys / "class/tty/tty1");

        fs::create_directories(roots.dev / "serial/by-id");
        fs::create_symlink("../../ttyUSB0", by_id);
    }
    test::TempDir dir;
    SystemRoots roots{dir.path() / "sys", dir.path() / "dev", dir.path() / "proc"};
    fs::path by_id = roots.dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
};

TEST(SerialDevices, ListsDevicesThatAreThereWithWhatTheSystemKnows) {
    FakeSystem system;
    const std::vector<SerialDeviceInfo> found = ListSerialDevices(system.roots);
    ASSERT_EQ(found.size(), 2u) << "ttyS1 has no UART and tty1 no device: neither is offered";

    EXPECT_EQ(found[0].name, "ttyS0");
    EXPECT_EQ(found[0].path, (system.roots.dev / "ttyS0").string());
    EXPECT_EQ(found[0].driver, "serial8250");
    EXPECT_EQ(found[0].StablePath(), found[0].path);
    EXPECT_EQ(found[0].Description(), "driver serial8250");

    EXPECT_EQ(found[1].name, "ttyUSB0");
    EXPECT_EQ(found[1].by_id, system.by_id.string());
    EXPECT_EQ(found[1].StablePath(), system.by_id.string());
    EXPECT_EQ(found[1].Description(), "FT232R USB UART, FTDI, serial A10K1234, driver ftdi_sio");

    // A path typed or stored as ttyUSB0 is kept as its stable name.
    EXPECT_EQ(StablePathOf(found[1].path, found), system.by_id.string());
    EXPECT_EQ(StablePathOf("/dev/elsewhere", found), "/dev/elsewhere");
}

TEST(SerialDevices, NoSystemTablesMeanNoDevicesRatherThanAFailure) {
    test::TempDir dir;
    EXPECT_TRUE(ListSerialDevices({dir.path() / "sys", dir.path() / "dev", dir.path()}).empty());
}

// The failure of opening `path` as COM1 through the real serial layer.
LinkError OpenFailure(const std::string& path) {
    PortMap map;
    map.SetDevice(1, path);
    PosixRawDevice raw(map, std::make_shared<NetSession>());
    try {
        raw.Open(1);
    } catch (const LinkError& e) {
        return e;
    }
    ADD_FAILURE() << path << " opened";
    return LinkError("opened");
}

void ExpectHas(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' not in:\n" << text;
}

TEST(FailureDetail, AMissingDeviceListsTheDevicesPresentAndWhereToChoose) {
    FakeSystem system;
    const std::string absent = (system.dir.path() / "ttyUSB7").string();
    const LinkError error = OpenFailure(absent);
    EXPECT_EQ(error.kind(), LinkError::Kind::NoSuchDevice);
    const std::string detail = LinkFailureDetail(1, error, system.roots);
    ExpectHas(detail, "Port: COM1\nDevice: " + absent + "\nReason: No such file or directory\n");
    ExpectHas(detail, "\n    " + system.by_id.string() +
                          " (FT232R USB UART, FTDI, serial A10K1234, driver ftdi_sio)");
    ExpectHas(detail, "\n    " + (system.roots.dev / "ttyS0").string() + " (driver serial8250)");
    ExpectHas(detail, "OPTIONS > SERIAL DEVICES...");

    const std::string none = LinkFailureDetail(1, error, {system.dir.path() / "x"});
    ExpectHas(none, "No serial device is present");
}

// HOST:PORT with no scheme is no file: the remedy names the schemes that reach it.
TEST(FailureDetail, ABareHostAndPortSuggestsItsScheme) {
    const LinkError error = OpenFailure("bench-7.invalid:4001");
    EXPECT_EQ(error.kind(), LinkError::Kind::NoSuchDevice);
    ExpectHas(LinkFailureDetail(1, error),
              "There is no device bench-7.invalid:4001. For a terminal server's port on the "
              "network, give tcp://bench-7.invalid:4001 (raw TCP) or "
              "rfc2217://bench-7.invalid:4001 (RFC 2217).");
}

TEST(FailureDetail, APathThatIsNoTtyIsSaidToBeNoSerialDevice) {
    const LinkError error = OpenFailure("/dev/null");
    EXPECT_EQ(error.kind(), LinkError::Kind::NotSerial);
    const std::string detail = LinkFailureDetail(3, error);
    ExpectHas(detail, "Port: COM3\nDevice: /dev/null\n");
    ExpectHas(detail, "/dev/null is not a serial device");
    ExpectHas(detail, "OPTIONS > SERIAL DEVICES...");
}

// A child process that opens `path` and holds an flock on it until the test ends.
class Holder {
public:
    explicit Holder(const std::string& path) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) ADD_FAILURE() << "pipe";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            while (::read(hold[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char ok = 'n';
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y') << "the child could not hold " << path;
        ::close(ready[0]);
    }
    ~Holder() {
        ::close(hold_);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
};

TEST(FailureDetail, ADeviceInUseNamesTheProcessesHoldingIt) {
    test::Pty pty;
    Holder holder(pty.slave_path());
    const LinkError error = OpenFailure(pty.slave_path());
    EXPECT_EQ(error.kind(), LinkError::Kind::InUse);

    const std::vector<std::string> holders = ProcessesHolding(pty.slave_path());
    // The test itself keeps the pty's slave open too; the child is the one with the lock.
    const std::string child = std::to_string(holder.pid()) + " ";
    ASSERT_TRUE(std::any_of(holders.begin(), holders.end(), [&](const std::string& h) {
        return h.rfind(child, 0) == 0;
    })) << testing::PrintToString(holders);

    const std::string detail = LinkFailureDetail(2, error);
    ExpectHas(detail, "Port: COM2\nDevice: " + pty.slave_path() + "\n");
    ExpectHas(detail, "Another program holds " + pty.slave_path());
    ExpectHas(detail, "\n    " + child);
    ExpectHas(detail, std::to_string(::getpid()) + " ");
    ExpectHas(detail, "(this program)");
    ExpectHas(detail, "fuser -v " + pty.slave_path());
}

// The detail for a device this user may not open, made by a process without the rights: as
// root, a child that has become "nobody"; otherwise the test's own user on a file it locked
// itself out of.
TEST(FailureDetail, PermissionDeniedNamesTheGroupAndTheCommandThatJoinsIt) {
    test::Pty pty;
    test::TempDir dir;
    std::string path = pty.slave_path();
    if (::geteuid() != 0) {
        path = (dir.path() / "locked").string();
        std::ofstream(path) << "x";
        fs::permissions(path, fs::perms::none);
    }
    const test::ChildRun run = test::AsNobody([&] {
        try {
            PortMap map;
            map.SetDevice(1, path);
            PosixRawDevice raw(map, std::make_shared<NetSession>());
            raw.Open(1);
            return std::string("opened");
        } catch (const LinkError& e) {
            return e.kind() == LinkError::Kind::Permission ? LinkFailureDetail(1, e)
                                                           : std::string("kind ") + e.what();
        }
    });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "the child could not drop root";
    const std::string& detail = run.said;

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ExpectHas(detail, "Port: COM1\nDevice: " + path + "\nReason: Permission denied\n");
    const group* owner = ::getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    ExpectHas(detail, "belongs to the group " + std::string(owner->gr_name));
    ExpectHas(detail, "sudo usermod -aG " + std::string(owner->gr_name) + " ");
    ExpectHas(detail, "log out and in again");
}

TEST(FailureDetail, ADeviceThatGoesAwayDuringASendIsSaidToHaveGone) {
    test::Pty pty;
    PortMap map;
    map.SetDevice(4, pty.slave_path());
    PosixRawDevice raw(map, std::make_shared<NetSession>());
    raw.Open(4);
    pty.CloseMaster();  // the adapter unplugged: writes to the slave fail with EIO
    try {
        raw.Write(1);
        FAIL() << "the write succeeded";
    } catch (const LinkError& e) {
        EXPECT_EQ(e.kind(), LinkError::Kind::Gone);
        const std::string detail = LinkFailureDetail(4, e);
        ExpectHas(detail, "Port: COM4\nDevice: " + pty.slave_path() + "\nReason: ");
        ExpectHas(detail, "The device went away while in use");
    }
}

// A built-in port the kernel reserved without a UART fails to open with an I/O error: that is
// no unplugged adapter, and the report says so.
TEST(FailureDetail, APortWithNoHardwareIsSaidToHaveNone) {
    FakeSystem system;
    for (const char* name : {"ttyS1", "ttyS0"}) {
        SCOPED_TRACE(name);
        const std::string device = (system.roots.dev / name).string();
        const std::string detail = LinkFailureDetail(
            1, LinkError("open", LinkError::Kind::Gone, EIO, device), system.roots);
        const std::string none = "No serial port hardware answers at " + device +
                                 "; choose the device in OPTIONS > SERIAL DEVICES...";
        EXPECT_EQ(detail.find(none) != std::string::npos, std::string(name) == "ttyS1") << detail;
    }
}

}  // namespace
}  // namespace telvis
