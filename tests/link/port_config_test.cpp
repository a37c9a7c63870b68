// The ports file: what is written is read back, damaged lines are left out and reported, and
// --port wins over the file for one run without reaching it.
#include "link/port_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "link/net_address.h"
#include "link/posix/posix_port.h"
#include "support/fakes.h"
#include "support/pty.h"

namespace telvis {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into one string, byte for byte, so tests can compare exact text, including
// carriage returns and the last line feed.
std::string Slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Apply takes one device per port, COM1 to COM4. An empty entry leaves that port as it is and
// writes no line for it, so COM2 keeps its default /dev/ttyS1. COM4, given as /dev/ttyS3, is saved
// even though that equals its default.
TEST(PortConfig, WhatTheDialogAppliesIsUsedAtOnceAndReadBackNextRun) {
    test::TempDir dir;
    // Neither folder above the file exists yet, so saving must create them. Load on a missing file
    // reports nothing and keeps the defaults.
    const fs::path file = dir.path() / "config" / "telvis" / "ports.conf";
    PortMap map;
    PortSetup setup(map, file);
    EXPECT_TRUE(setup.Load().empty()) << "no file yet is no problem";

    const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    setup.Apply({by_id, "", "/dev/ttyACM0", "/dev/ttyS3"});
    EXPECT_EQ(map.Device(1), by_id);
    EXPECT_EQ(map.Device(2), "/dev/ttyS1");
    EXPECT_EQ(map.Device(3), "/dev/ttyACM0");
    // COM4 was /dev/ttyS3 as a default nobody chose: now it is chosen, and kept.
    EXPECT_EQ(Slurp(file),
              "# The serial device behind each port of telvis, one COMn=DEVICE per "
              "line.\n# Written by OPTIONS > SERIAL DEVICES...; --port N=DEVICE "
              "overrides a line for one run.\nCOM1=" +
                  by_id + "\nCOM3=/dev/ttyACM0\nCOM4=/dev/ttyS3\n");
    // After saving, the folder must hold the ports file alone. Any other entry fails here, such as
    // a file written beside it and never renamed.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path(), file) << "a temporary file was left behind";
    }

    // A fresh map and setup on the same path stand for the program's next start.
    PortMap next_run;
    PortSetup again(next_run, file);
    EXPECT_TRUE(again.Load().empty());
    EXPECT_EQ(next_run.Device(1), by_id);
    EXPECT_EQ(next_run.Device(2), "/dev/ttyS1");
    EXPECT_EQ(next_run.Device(3), "/dev/ttyACM0");
    EXPECT_EQ(next_run.Device(4), "/dev/ttyS3");

    // A later change keeps what the file already held.
    again.Apply({"", "tcp://lab-bench:4001", "", ""});
    // Only part of the file is matched because the two header lines come first. The new COM2 line
    // must sit between COM1 and COM3, in port order, and both kept lines must be unchanged.
    EXPECT_NE(
        Slurp(file).find("COM1=" + by_id + "\nCOM2=tcp://lab-bench:4001\nCOM3=/dev/ttyACM0\n"),
        std::string::npos)
        << Slurp(file);
}

// What the address parser says of a malformed address.
std::string NetAddressProblem(const std::string& text) {
    // Returns the parser's own message for a rejected device, so the expected report below reuses
    // its wording instead of repeating it.
    try {
        CheckDevice(text);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "accepted";
}

TEST(PortConfig, DamagedLinesAreLeftOutAndReportedWithFileAndLine) {
    test::TempDir dir;
    const fs::path file = dir.path() / "ports.conf";
    std::ofstream(file) << "# kept by hand\n"
                           "\n"
                           "COM1 = /dev/ttyUSB0  \n"
                           "COM2\n"
                           "COM5=/dev/ttyS4\n"
                           "com3=\n"
                           "COM1=/dev/ttyUSB1\n"
                           "  # indented comment\n"
                           "com4=/dev/ttyACM0\n"
                           "COM2=tcp://ts1\n";
    PortMap map;
    PortSetup setup(map, file);
    const std::vector<std::string> problems = setup.Load();
    const std::string f = file.string();
    EXPECT_EQ(problems, (std::vector<std::string>{
                            f + ":4: expected COMn=DEVICE, found \"COM2\"",
                            f + ":5: \"COM5\" is not one of COM1 to COM4",
                            f + ":6: com3 names no device",
                            f + ":7: COM1 was already set on line 3; this line is ignored",
                            f + ":10: " + NetAddressProblem("tcp://ts1"),
                        }));
    EXPECT_EQ(map.Device(1), "/dev/ttyUSB0");
    EXPECT_EQ(map.Device(2), "/dev/ttyS1");
    EXPECT_EQ(map.Device(3), "/dev/ttyS2");
    EXPECT_EQ(map.Device(4), "/dev/ttyACM0");
}

// A folder where the file should be yields one report without a line number, and every port keeps
// its default.
TEST(PortConfig, AFileThatCannotBeReadIsReportedNotFatal) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "ports.conf");
    PortMap map;
    PortSetup setup(map, dir.path() / "ports.conf");
    const std::vector<std::string> problems = setup.Load();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], (dir.path() / "ports.conf").string() + ": cannot be read: is a folder");
    EXPECT_EQ(map.Device(1), "/dev/ttyS0");
}

TEST(PortConfig, PortOptionWinsForTheRunAndIsNeverSaved) {
    test::TempDir dir;
    const fs::path file = dir.path() / "ports.conf";
    std::ofstream(file) << "COM1=/dev/ttyUSB0\n";
    PortMap map;
    PortSetup setup(map, file);
    setup.Load();
    // ParsePortAssignment turns the --port text into a port and a device, and Override puts them
    // in the map for this run only.
    setup.Override(ParsePortAssignment("1=/dev/pts/7"));
    EXPECT_EQ(map.Device(1), "/dev/pts/7");

    // The dialog shows COM1 as in use and the operator changes only COM2.
    setup.Apply({"/dev/pts/7", "/dev/ttyUSB1", "", ""});
    // COM1 still shows the --port device, yet the file keeps its own COM1 line. The dialog handing
    // back the overriding device unchanged is not saved as a choice, while COM2 is added.
    EXPECT_EQ(map.Device(1), "/dev/pts/7");
    EXPECT_EQ(Slurp(file), "COM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n");
}

TEST(PortConfig, OnlyASmallRegularFileIsReadAndItsReportIsBounded) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> problems;  // "@" for the file's name
        std::string com2;                   // the device COM2 stands for then
    };
    const std::string many = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += "damaged\n";
        return text + "COM2=/dev/ttyUSB5\n";
    }();
    // Only the first twenty damaged lines are reported one by one. The rest are counted in one
    // closing line: 1000 - 20 = 980.
    std::vector<std::string> first_twenty;
    for (int line = 1; line <= 20; ++line)
        first_twenty.push_back("@:" + std::to_string(line) +
                               ": expected COMn=DEVICE, found \"damaged\"");
    first_twenty.push_back("@: 980 more damaged lines");
    // A named pipe with no writer would block a reader, and /dev/zero yields bytes without end.
    // Both must be refused as not a regular file, the link being judged by what it points to.
    const std::vector<Case> cases = {
        {"a named pipe",
         [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); },
         {"@: cannot be read: not a regular file"},
         "/dev/ttyS1"},
        {"a link to /dev/zero",
         [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         {"@: cannot be read: not a regular file"},
         "/dev/ttyS1"},
        {"a file of 2 million damaged lines",
         [](const fs::path& f) {
             std::ofstream out(f);
             // 2,000,000 lines of two bytes make 4,000,000 bytes, far past the 64 KB limit. The
             // whole file is refused and COM2 keeps its default.
             for (int i = 0; i < 2000000; ++i) out << "x\n";
         },
         {"@: cannot be read: larger than 64 KB, too large for a ports file"},
         "/dev/ttyS1"},
        {"a thousand damaged lines and one good",
         [&](const fs::path& f) { std::ofstream(f) << many; }, first_twenty, "/dev/ttyUSB5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir.path() / "ports.conf";
        c.make(file);
        PortMap map;
        PortSetup setup(map, file);
        std::vector<std::string> expected;
        // Each problem is copied, so replacing its '@' with the file's path leaves the case table
        // unchanged. Every expected problem holds one '@'.
        for (std::string problem : c.problems)
            expected.push_back(problem.replace(problem.find('@'), 1, file.string()));
        EXPECT_EQ(setup.Load(), expected);
        EXPECT_EQ(map.Device(2), c.com2);
    }
}

TEST(PortConfig, ADeviceWithAControlCharacterIsRefusedWhereverItIsGiven) {
    using namespace std::string_literals;
    test::TempDir dir;
    const fs::path file = dir.path() / "ports.conf";
    std::ofstream(file) << "COM1=/dev/ttyUSB0\x1b[2J\n"
                           "COM2=/dev/a\0b\n"s
                           "COM3=/dev/x\ty\n"
                           "COM4=/dev/ttyS9\r\n";  // a line ended by CR LF is whole
    PortMap map;
    PortSetup setup(map, file);
    const std::string f = file.string();
    EXPECT_EQ(setup.Load(), (std::vector<std::string>{
                                f + ":1: the device has a control character in it (byte 27)",
                                f + ":2: the device has a control character in it (byte 0)",
                                f + ":3: the device has a control character in it (byte 9)",
                            }));
    // COM1's line was refused, so COM1 keeps its default. The CR before the last line feed counts
    // as part of the line end, not of the device.
    EXPECT_EQ(map.Device(1), "/dev/ttyS0");
    EXPECT_EQ(map.Device(4), "/dev/ttyS9");

    // A device holding a line feed would put a second COMn line in the file once saved. Each of
    // the three ways a device is given must refuse it, and a NUL alike.
    for (const std::string& device : {"/dev/ttyUSB0\nCOM1=/some/other/path"s, "/dev/a\0b"s}) {
        EXPECT_THROW(ParsePortAssignment("1=" + device), std::invalid_argument);
        EXPECT_THROW(map.SetDevice(1, device), std::invalid_argument);
        EXPECT_THROW(CheckGivenDevice(device), std::invalid_argument);
    }
    // The message quotes the option with the control byte written as an escape, then gives the
    // reason in parentheses.
    try {
        ParsePortAssignment("1=/dev/x\x1b[2J");
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "--port \"1=/dev/x\\x1b[2J\": expected N=DEVICE with N from 1 to 4 (the "
                  "device has a control character in it (byte 27))");
    }
}

// file is a relative link into dotfiles. Saving must write through it to the real file, leave the
// link a link and keep the owner-only permissions.
TEST(PortConfig, SavingKeepsTheUsersLinesTheLinkAndThePermissions) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "dotfiles");
    fs::create_directories(dir.path() / "telvis");
    const fs::path real = dir.path() / "dotfiles" / "ports.conf";
    const fs::path file = dir.path() / "telvis" / "ports.conf";
    std::ofstream(real) << "# my bench\r\n"
                           "COM2 = /dev/ttyUSB0\r\n"
                           "BAUD=9600\n"
                           "\n"
                           "COM4=/dev/ttyACM0";  // no line feed at the end
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("../dotfiles/ports.conf", file);
    PortMap map;
    PortSetup setup(map, file);
    // Only the BAUD line is reported; the unknown line is still kept when saving.
    EXPECT_EQ(setup.Load().size(), 1u);  // BAUD
    setup.Apply({"/dev/ttyS7", "/dev/ttyUSB1", "tcp://ts1:4001", "/dev/ttyACM0"});

    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // COM1 is new and goes before COM2, and COM3 is new and goes after it. The COM2 line keeps its
    // CR LF ending, while new lines end in LF alone. BAUD and the blank line stay where they were,
    // and the last line gains the line feed it lacked.
    EXPECT_EQ(Slurp(real),
              "# my bench\r\n"
              "COM1=/dev/ttyS7\n"
              "COM2=/dev/ttyUSB1\r\n"
              "COM3=tcp://ts1:4001\n"
              "BAUD=9600\n"
              "\n"
              "COM4=/dev/ttyACM0\n");
    // No other entry may remain beside the real file after saving through the link.
    for (const auto& entry : fs::directory_iterator(dir.path() / "dotfiles"))
        EXPECT_EQ(entry.path(), real) << "a temporary file was left behind";
}

// 10,000 lines of 28 bytes make 280,000 bytes, past the 64 KB limit, so the file cannot be read.
// Apply runs without Load and must still refuse to save, throwing and leaving every byte as it was
// instead of writing a file holding only the new device.
TEST(PortConfig, AFileThatCannotBeReadIsNeverReplacedBySaving) {
    test::TempDir dir;
    const fs::path file = dir.path() / "ports.conf";
    {
        std::ofstream out(file);
        for (int i = 0; i < 10000; ++i) out << "# a long story of the bench\n";
    }
    const std::string before = Slurp(file);
    PortMap map;
    PortSetup setup(map, file);
    EXPECT_THROW(setup.Apply({"/dev/ttyUSB0", "", "", ""}), std::runtime_error);
    EXPECT_EQ(Slurp(file), before);
}

// A plain file named telvis stands where the folder should be, so nothing can be written. Apply
// throws, yet the map already holds the new COM1 device for this run.
TEST(PortConfig, AFileThatCannotBeWrittenFailsButTheChoiceIsUsed) {
    test::TempDir dir;
    std::ofstream(dir.path() / "telvis") << "a file where the folder should be";
    PortMap map;
    PortSetup setup(map, dir.path() / "telvis" / "ports.conf");
    EXPECT_THROW(setup.Apply({"/dev/ttyUSB0", "", "", ""}), std::runtime_error);
    EXPECT_EQ(map.Device(1), "/dev/ttyUSB0");
}

// The first argument plays the part of XDG_CONFIG_HOME, a null pointer meaning unset, and the
// second the home folder. Without an absolute first argument, the path falls back to .config under
// the home folder.
TEST(PortConfig, TheFileLivesInTheUsersConfigurationFolder) {
    EXPECT_EQ(PortConfigPath("/xdg", "/home/op"), fs::path("/xdg/telvis/ports.conf"));
    EXPECT_EQ(PortConfigPath(nullptr, "/home/op"), fs::path("/home/op/.config/telvis/ports.conf"));
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    EXPECT_EQ(PortConfigPath("rel", "/home/op"), fs::path("/home/op/.config/telvis/ports.conf"));
}

// A port's device counts as chosen only when --port gives it, the ports file names it or the
// dialog's OK keeps it; its default (here a pseudo-terminal, given as the default is) never
// is, and nothing reaches it by either path.
TEST(PortChoice, OnlyAGivenDeviceIsChosenAndNothingReachesADefault) {
    // A real pseudo-terminal is COM1's default, so any byte that reaches the default can be read
    // back at the master.
    test::Pty pty;
    const std::string device = pty.slave_path();
    struct Case {
        const char* name;
        const char* file;  // the ports file's text, %s standing for the pseudo-terminal
        bool option;       // --port 1=the pseudo-terminal
        bool dialog;       // the dialog's OK on COM1 showing its default
        bool chosen;
    } cases[] = {
        {"nothing given: the default", nullptr, false, false, false},
        {"a file naming other ports", "COM2=/dev/ttyUSB0\n", false, false, false},
        {"a damaged line for COM1", "COM1\n", false, false, false},
        {"the ports file", "COM1=%s\n", false, false, true},
        {"--port", nullptr, true, false, true},
        {"the dialog's OK on the default", nullptr, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir.path() / "ports.conf";
        if (c.file != nullptr) {
            std::string text = c.file;
            if (const size_t at = text.find("%s"); at != std::string::npos)
                text.replace(at, 2, device);
            std::ofstream(file) << text;
        }
        // PortMap reads TELVIS_DEFAULT_COM1 when constructed, as the check after unsetting shows.
        // Unsetting it at once keeps it from any later map.
        ASSERT_EQ(::setenv("TELVIS_DEFAULT_COM1", device.c_str(), 1), 0);
        PortMap map;
        ::unsetenv("TELVIS_DEFAULT_COM1");
        EXPECT_EQ(map.Device(1), device);  // the default, as the dialog offers it
        PortSetup setup(map, file);
        setup.Load();
        // Override takes a port and a device directly, as ParsePortAssignment would produce them.
        if (c.option) setup.Override({1, device});
        if (c.dialog) setup.Apply({device, "", "", ""});
        EXPECT_EQ(map.Chosen(1), c.chosen);
        EXPECT_EQ(setup.Given(1), c.chosen);

        // Both senders share one session and the same map.
        const auto session = std::make_shared<NetSession>();
        PosixPortControl control(map, session);
        PosixRawDevice raw(map, session);
        EXPECT_EQ(control.Unchosen(1), !c.chosen);
        std::optional<LinkError::Kind> refused;
        // The first refused step ends the block, so raw.Open is tried again on its own below.
        try {
            control.SetCommPort(1);
            control.SetPortOpen(true);
            control.Output(91);
            control.SetPortOpen(false);
            raw.Open(1);
            raw.Write(92);
            raw.Close();
        } catch (const LinkError& e) {
            refused = e.kind();
        }
        // When COM1 is chosen, the port control's byte 91 and the raw device's byte 92 must arrive
        // in that order and alone.
        const std::vector<uint8_t> line = pty.ReadUntilQuiet();
        if (c.chosen) {
            EXPECT_FALSE(refused);
            EXPECT_EQ(line, (std::vector<uint8_t>{91, 92}));
        } else {
            EXPECT_EQ(refused, LinkError::Kind::Unchosen);
            EXPECT_TRUE(line.empty());
            EXPECT_THROW(raw.Open(1), LinkError);
            EXPECT_TRUE(pty.ReadUntilQuiet().empty());
        }
    }
}

}  // namespace
}  // namespace telvis
