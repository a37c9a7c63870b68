// The Windows program's options, read as the Linux program reads its own.
#include "options/program_options.h"

#include <gtest/gtest.h>

namespace telvis::test {
namespace {

using options::ParseProgramOptions;
using options::ProgramOptions;
using Outcome = ProgramOptions::Outcome;

// Error rows also expect an empty folder and no ports, so a refused start must leave no
// part-parsed values in the result.
TEST(ProgramOptions, TakeTheDataFolderAndWindowsOrNetworkPortsAndRefuseTheRest) {
    struct Case {
        std::vector<std::string> arguments;
        Outcome outcome;
        std::string data_dir;
        std::vector<PortAssignment> ports;
        std::string error;  // the start of the message
    } cases[] = {
        {{}, Outcome::Run, "", {}, ""},
        {{"--data-dir", "D:\\Panel data", "--port=1=COM5", "--port", "3=com12"},
         Outcome::Run,
         "D:\\Panel data",
         {{1, "COM5"}, {3, "com12"}},
         ""},
        {{"--port", "2=\\\\.\\CNCA0"}, Outcome::Run, "", {{2, "\\\\.\\CNCA0"}}, ""},
        {{"--help"}, Outcome::Help, "", {}, ""},
        {{"--version"}, Outcome::Version, "", {}, ""},
        {{"--data-dir"}, Outcome::Error, "", {}, "option --data-dir needs a folder"},
        {{"--data-dir="}, Outcome::Error, "", {}, "option --data-dir needs a folder"},
        {{"--port", "5=COM1"}, Outcome::Error, "", {}, "--port \"5=COM1\": expected N=DEVICE"},
        {{"--port", "1=/dev/ttyS0"},
         Outcome::Error,
         "",
         {},
         "--port \"1=/dev/ttyS0\": expected a Windows port"},
        {{"--port", "1=COM0"},
         Outcome::Error,
         "",
         {},
         "--port \"1=COM0\": expected a Windows port"},
        {{"--port", "1=tcp://host:4001", "--port=2=rfc2217://[::1]:2217"},
         Outcome::Run,
         "",
         {{1, "tcp://host:4001"}, {2, "rfc2217://[::1]:2217"}},
         ""},
        {{"--port", "1=tcp://host"},
         Outcome::Error,
         "",
         {},
         "--port \"1=tcp://host\": \"tcp://host\": "},
        {{"--port", "1=ftp://host:21"}, Outcome::Error, "", {}, "--port \"1=ftp://host:21\": "},
        {{"--help=yes"}, Outcome::Error, "", {}, "option --help takes no value"},
        {{"--listen", "0:8080"}, Outcome::Error, "", {}, "unknown option '--listen'"},
    };
    for (const Case& c : cases) {
        std::string joined;
        // A space follows each argument, so {"--port", "5=COM1"} traces as "--port 5=COM1 ", and
        // the empty row traces as an empty string.
        for (const auto& a : c.arguments) joined += a + " ";
        SCOPED_TRACE(joined);
        const ProgramOptions got = ParseProgramOptions(c.arguments);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.data_dir, c.data_dir);
        EXPECT_EQ(got.ports, c.ports);
        // This takes the first c.error.size() characters of the message. A message shorter than
        // the expected text comes back whole and fails the check, and an empty expected error puts
        // no condition on the message.
        EXPECT_EQ(got.error.substr(0, c.error.size()), c.error) << got.error;
    }
}

}  // namespace
}  // namespace telvis::test
