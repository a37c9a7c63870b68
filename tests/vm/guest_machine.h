// A small virtual machine (QEMU, emulated CPU, no KVM needed) with Debian's kernel and three
// serial ports whose far ends are unix sockets on this side: a 16550 UART (the guest's ttyS1)
// and an FTDI USB-serial adapter on a UHCI and on an xHCI host controller. The guest runs the
// program built from tests/vm/guest.cpp, driven line by line over the console.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/fakes.h"

namespace telvis::test {

// What the guest answered: "key=value" pairs.
using Answer = std::map<std::string, std::string>;

struct GuestPort {
    std::string name;    // "16550 UART", "FTDI on UHCI", "FTDI on xHCI"
    std::string device;  // the guest's path, "/dev/ttyS1"
    int far = -1;        // our end of its socket; -1 once unplugged
    bool usb = false;
};

class GuestMachine {
public:
    struct Parts {
        std::filesystem::path cache;  // the kernel, its modules and busybox, fetched once
        std::filesystem::path fetch;  // the script that fetches them
        std::filesystem::path guest;  // the static guest program
    };
    // Fetches what is missing, builds the initramfs, boots, and waits for the guest program.
    // Any failure is a test failure that says why; started() is then false.
    explicit GuestMachine(const Parts& parts);
    ~GuestMachine();
    GuestMachine(const GuestMachine&) = delete;
    GuestMachine& operator=(const GuestMachine&) = delete;

    bool started() const { return ready_; }
    double boot_seconds() const { return boot_seconds_; }
    std::vector<GuestPort>& ports() { return ports_; }

    // Sends one command; Await() reads its answer, failing the test when none comes in time.
    void Send(const std::string& command);
    Answer Await(std::chrono::seconds bound = std::chrono::seconds(60));
    Answer Run(const std::string& command, std::chrono::seconds bound = std::chrono::seconds(60)) {
        Send(command);
        return Await(bound);
    }
    // Unplugs a USB adapter: our end of its socket closes.
    void Unplug(GuestPort& port);

private:
    bool Fetch(const Parts& parts);
    bool BuildInitramfs(const Parts& parts, const std::filesystem::path& out);
    bool Start(const Parts& parts, const std::filesystem::path& initramfs);
    // Reads the console until a line starting with "@@ " comes; false when the bound passes or
    // the machine ends.
    bool ReadAnswerLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    // Everything the console printed, for failure messages.
    const std::string& console() const;

    TempDir dir_;                  // the sockets: short paths, whatever the build folder's
    std::unique_ptr<Child> qemu_;  // its output is the console's
    size_t parsed_ = 0;
    std::vector<GuestPort> ports_;
    bool ready_ = false;
    double boot_seconds_ = 0;
};

// The key's value in an answer, as a number; NaN when absent.
double Number(const Answer& answer, const std::string& key);
// A comma-separated list of byte values.
std::vector<uint8_t> ByteList(const std::string& text);

}  // namespace telvis::test
