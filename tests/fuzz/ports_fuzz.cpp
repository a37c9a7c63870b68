// The ports file as any bytes: reading it must give devices with no control character in them
// and a bounded report, and saving devices into it must give a text that reads back as those
// devices, leaving the ports it was not given as they were.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/port_config.h"

namespace {

using namespace telvis;

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PortConfig read = ParsePortConfig(text, "ports.conf");
    Require(read.problems.size() <= kPortConfigProblemLimit + 1);
    for (const std::string& device : read.devices) {
        for (char c : device) Require(static_cast<unsigned char>(c) >= 32);
    }

    // Saved as read, the file reads the same.
    Require(ParsePortConfig(EditPortConfig(text, read.devices), "ports.conf").devices ==
            read.devices);

    // Two ports given new devices: those change, the others stay.
    const std::array<std::string, kLastPort> chosen = {"/dev/ttyUSB0", "", "tcp://ts1:4001", ""};
    const PortConfig saved = ParsePortConfig(EditPortConfig(text, chosen), "ports.conf");
    for (size_t i = 0; i < chosen.size(); ++i) {
        Require(saved.devices[i] == (chosen[i].empty() ? read.devices[i] : chosen[i]));
    }
    return 0;
}
