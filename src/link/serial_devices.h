// The serial devices this computer has, with what the system knows of each, and the operator's
// explanation of a link failure: the port, the device, the reason and what to do about it.
// Both read the system's own tables (sysfs, /dev, /proc); the roots can be moved so that tests
// run against a made-up system in a temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "link/port_control.h"

namespace telvis {

struct SystemRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
    std::filesystem::path proc = "/proc";
};

struct SerialDeviceInfo {
    std::string name;   // "ttyUSB0"
    std::string path;   // "/dev/ttyUSB0"
    std::string by_id;  // "/dev/serial/by-id/usb-FTDI_...-port0", empty when none
    std::string driver;
    std::string product;
    std::string manufacturer;
    std::string serial;

    // The path worth keeping: a by-id link names the adapter whatever order it was plugged in.
    const std::string& StablePath() const { return by_id.empty() ? path : by_id; }
    // "FT232R USB UART, FTDI, serial A10K1234, driver ftdi_sio"; the parts the system knows.
    std::string Description() const;
};

// The serial devices that are there, by name: USB adapters, and built-in ports with a UART
// behind them (a ttyS that the kernel reserved for a port it did not find is left out).
std::vector<SerialDeviceInfo> ListSerialDevices(const SystemRoots& roots = {});

// The by-id path of a listed device named by its /dev path; the text itself otherwise.
std::string StablePathOf(const std::string& device, const std::vector<SerialDeviceInfo>& present);

// The processes that have `device` open: "1234 minicom", one per entry. Only the processes this
// user may look into are seen.
std::vector<std::string> ProcessesHolding(const std::filesystem::path& device,
                                          const SystemRoots& roots = {});

// The system's own words for a failure: the reason line of its report.
std::string SystemReason(const LinkError& error);

// What to do about a failure, as this system's devices call for ("add USER to the group ...");
// empty when there is nothing to say.
std::string LinkRemedy(const LinkError& error, const SystemRoots& roots);

// The detailed text of a failure report for COMn: the port, the device, the system's reason and
// the remedy for it, one item per line.
std::string LinkFailureDetail(int port, const LinkError& error, const SystemRoots& roots = {});

}  // namespace telvis
