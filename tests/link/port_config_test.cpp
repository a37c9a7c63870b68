// The ports file: what is written is read back, damaged lines are left out and reported, and
// --port wins over the file for one run without reaching it.
#include "link/port_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "link/net_address.h"
#include "support/fakes.h"

namespace telvis {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PortConfig, WhatTheDialogAppliesIsUsedAtOnceAndReadBackNextRun) {
    test::TempDir dir;
    const fs::path file = dir.path() / "config" / "telvis" / "ports.conf";
    PortMap map;
    PortSetup setup(map, file);
    EXPECT_TRUE(setup.Load().empty()) << "no file yet is no problem";

    const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    setup.Apply({by_id, "", "/dev/ttyACM0", "/dev/ttyS3"});
    EXPECT_EQ(map.Device(1), by_id);
    EXPECT_EQ(map.Device(2), "/dev/ttyS1");
    EXPECT_EQ(map.Device(3), "/dev/ttyACM0");
    // COM4 already was /dev/ttyS3: unchanged choices are not written.
    EXPECT_EQ(Slurp(file),
              "# The serial device behind each port of telvis, one COMn=DEVICE per "
              "line.\n# Written by OPTIONS > SERIAL DEVICES...; --port N=DEVICE "
              "overrides a line for one run.\nCOM1=" +
                  by_id + "\nCOM3=/dev/ttyACM0\n");
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path(), file) << "a temporary file was left behind";
    }

    PortMap next_run;
    PortSetup again(next_run, file);
    EXPECT_TRUE(again.Load().empty());
    EXPECT_EQ(next_run.Device(1), by_id);
    EXPECT_EQ(next_run.Device(2), "/dev/ttyS1");
    EXPECT_EQ(next_run.Device(3), "/dev/ttyACM0");
    EXPECT_EQ(next_run.Device(4), "/dev/ttyS3");

    // A later change keeps what the file already held.
    again.Apply({"", "tcp://lab-bench:4001", "", ""});
    EXPECT_NE(
        Slurp(file).find("COM1=" + by_id + "\nCOM2=tcp://lab-bench:4001\nCOM3=/dev/ttyACM0\n"),
        std::string::npos)
        << Slurp(file);
}

// What the address parser says of a malformed address.
std::string NetAddressProblem(const std::string& text) {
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
    setup.Override(ParsePortAssignment("1=/dev/pts/7"));
    EXPECT_EQ(map.Device(1), "/dev/pts/7");

    // The dialog shows COM1 as in use and the operator changes only COM2.
    setup.Apply({"/dev/pts/7", "/dev/ttyUSB1", "", ""});
    EXPECT_EQ(map.Device(1), "/dev/pts/7");
    const std::string text = Slurp(file);
    EXPECT_NE(text.find("\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n"), std::string::npos) << text;
}

TEST(PortConfig, AFileThatCannotBeWrittenFailsButTheChoiceIsUsed) {
    test::TempDir dir;
    std::ofstream(dir.path() / "telvis") << "a file where the folder should be";
    PortMap map;
    PortSetup setup(map, dir.path() / "telvis" / "ports.conf");
    EXPECT_THROW(setup.Apply({"/dev/ttyUSB0", "", "", ""}), std::runtime_error);
    EXPECT_EQ(map.Device(1), "/dev/ttyUSB0");
}

TEST(PortConfig, TheFileLivesInTheUsersConfigurationFolder) {
    EXPECT_EQ(PortConfigPath("/xdg", "/home/op"), fs::path("/xdg/telvis/ports.conf"));
    EXPECT_EQ(PortConfigPath(nullptr, "/home/op"), fs::path("/home/op/.config/telvis/ports.conf"));
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    EXPECT_EQ(PortConfigPath("rel", "/home/op"), fs::path("/home/op/.config/telvis/ports.conf"));
}

}  // namespace
}  // namespace telvis
