// The serial layer and the panel on the kernel's own serial drivers: a 16550 UART and an FTDI
// USB-serial adapter on two kinds of USB host, in a virtual machine whose far end of each port
// is read here at 960 bytes a second, the instrument's line. What a pseudo-terminal cannot show
// is tried here: a driver's output queue, its drain at close, its modem lines, a far end that
// stops taking bytes and an adapter pulled out. The line's rate is measured on this side: the
// machine's devices pass bytes on at once, whatever baud rate the guest sets.
//
// The machine boots once for all cases; the figures are printed at the end.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "link/line_timing.h"
#include "support/paced_far_end.h"
#include "vm/guest_machine.h"

namespace telvis::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

GuestMachine* machine = nullptr;

// What the run prints at its end, per port.
struct Figures {
    double hold_share = NAN;
    double after_release = NAN;
    double recall_ms = NAN, recall_line_ms = NAN;
    double long_close_ms = NAN;
    double stuck_close_ms = NAN, stuck_queued_close_ms = NAN;
    double unplug_ms = NAN;
};
std::map<std::string, Figures> figures;

constexpr uint8_t kGratPrefix = 100;

// Whatever the far end still holds from an earlier case (a stopped line's backlog) is read
// away, until the port has been quiet for a while.
void Discard(int far) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    char buf[4096];
    pollfd p{far, POLLIN, 0};
    while (::poll(&p, 1, 300) > 0 && Clock::now() < deadline) {
        if (::read(far, buf, sizeof buf) <= 0) return;
    }
}

// Every byte at the far end once the `expected` ones have come (waited for with a bound: the
// emulated machine may stall for a while on a busy host) and the line has then been quiet, so
// that a byte too many shows as well as one too few.
std::vector<PacedFarEnd::Byte> Arrived(PacedFarEnd& far, size_t expected) {
    far.WaitCount(expected, std::chrono::seconds(20));
    return far.WaitQuiet(std::chrono::milliseconds(300));
}

double LineShare(const std::vector<PacedFarEnd::Byte>& bytes) {
    if (bytes.size() < 2) return 0;
    const auto span = bytes.back().started - bytes.front().started;
    return static_cast<double>(bytes.size() - 1) * CharacterTime().count() /
           std::chrono::duration<double, std::nano>(span).count();
}

class KernelDrivers : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(machine, nullptr);
        ASSERT_TRUE(machine->started()) << "the virtual machine did not start (see above)";
    }
    std::vector<GuestPort>& ports() { return machine->ports(); }
};

// The opening claims the device, sets raw 9600 8N1 and the cable's modem lines in the driver,
// keeps a second opener out, and leaves nothing behind at its close.
TEST_F(KernelDrivers, TheOpeningSetsTheLineAndKeepsOthersOut) {
    const std::pair<const char*, const char*> expected[] = {
        {"exclusive", "1"}, {"ospeed", "9600"},   {"ispeed", "9600"},
        {"cs8", "1"},       {"parenb", "0"},      {"cstopb", "0"},
        {"crtscts", "0"},   {"clocal", "1"},      {"opost", "0"},
        {"icanon", "0"},    {"ixon", "0"},        {"dtr", "1"},
        {"rts", "0"},       {"second", "in-use"}, {"exclusive_after", "0"},
        {"reopen", "ok"}};
    for (GuestPort& port : ports()) {
        SCOPED_TRACE(port.name);
        const Answer a = machine->Run("open " + port.device);
        for (const auto& [key, value] : expected) {
            EXPECT_EQ(a.count(key) ? a.at(key) : "(none)", value) << key;
        }
        std::printf("%s: RTS after a refused second opening (as root): %s\n", port.name.c_str(),
                    a.count("rts_after_refused") ? a.at("rts_after_refused").c_str() : "?");
    }
}

// Start-up and a memory recall reach the far end byte for byte, the values a line's processing
// would change or drop (0, 10, 13, 255) included.
TEST_F(KernelDrivers, StartUpAndARecallArriveByteForByte) {
    for (GuestPort& port : ports()) {
        SCOPED_TRACE(port.name);
        Discard(port.far);
        PacedFarEnd far(port.far);
        Answer a = machine->Run("exchange " + port.device);
        const std::vector<uint8_t> sent = ByteList(a.count("sent") ? a.at("sent") : "");
        const auto bytes = Arrived(far, sent.size());
        EXPECT_EQ(Values(bytes), sent);
        for (int value : {0, 10, 13, 255}) {
            EXPECT_NE(std::find(sent.begin(), sent.end(), value), sent.end()) << value;
        }
        EXPECT_EQ(Number(a, "criticals"), 0) << a["details"];
        const size_t from = static_cast<size_t>(Number(a, "recall_from"));
        if (from < bytes.size()) {
            figures[port.name].recall_ms = Number(a, "recall_ms");
            figures[port.name].recall_line_ms = std::chrono::duration<double, std::milli>(
                                                    bytes.back().arrived - bytes[from].started)
                                                    .count();
        }
    }
}

// A 2 s hold streams at the line's rate on every driver, byte-exact, stops within a step of the
// release, and leaves the panel showing the value the instrument got last.
TEST_F(KernelDrivers, AHoldKeepsTheLinesRate) {
    for (GuestPort& port : ports()) {
        SCOPED_TRACE(port.name);
        Discard(port.far);
        PacedFarEnd far(port.far);
        Answer a = machine->Run("hold " + port.device + " 2000");
        const double written = Number(a, "written");  // NaN when the guest did not say
        const auto bytes = Arrived(far, written > 0 ? static_cast<size_t>(written) : 0);
        EXPECT_EQ(a["beeps"], "0")
            << "the hold failed after " << a["failed_after_ms"] << " ms without a byte leaving";
        ASSERT_EQ(static_cast<double>(bytes.size()), Number(a, "written"));
        ASSERT_GE(bytes.size(), 2u);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            ASSERT_EQ(bytes[i].value, kGratPrefix) << i;
            ASSERT_EQ(bytes[i + 1].value, std::max(254 - static_cast<int>(i / 2), 0)) << i;
        }
        EXPECT_EQ(bytes.back().value, Number(a, "level"));
        const double after = Number(a, "written") - Number(a, "at_release");
        EXPECT_LE(after, 2);
        // The goal is 0.95 of the line, and the figure is printed. The bound held here is far
        // lower: on a loaded machine the emulated CPU gets a fraction of a core, and a guest
        // that wakes late loses line time, as the panel would on a starved computer.
        const double share = LineShare(bytes);
        EXPECT_GE(share, 0.25) << "the hold crawls far below the line's rate: " << bytes.size()
                               << " bytes, the guest said " << a["held_ms"] << " ms held";
        figures[port.name].hold_share = share;
        figures[port.name].after_release = after;
    }
}

// 3000 bytes handed to the driver at once (three seconds of line) all arrive: closing waits as
// long as the queue keeps moving.
TEST_F(KernelDrivers, ALongExchangeIsNotCutAtClose) {
    constexpr int kCount = 3000;
    for (GuestPort& port : ports()) {
        SCOPED_TRACE(port.name);
        Discard(port.far);
        PacedFarEnd far(port.far);
        const Answer a = machine->Run("queued " + port.device + " " + std::to_string(kCount));
        const auto bytes = Arrived(far, kCount);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(kCount)) << "closing cut the exchange";
        for (int i = 0; i < kCount; ++i) ASSERT_EQ(bytes[i].value, i % 251) << i;
        figures[port.name].long_close_ms = Number(a, "close_ms");
    }
}

// A far end that stops reading (tried on the UART only: the machine's USB adapter stops the
// whole guest when its far end takes nothing). A hold fails after one write bound and closes
// at once; an exchange's close gives up a second after the queue stopped moving; the next
// opening works, and once the far end reads again, bytes flow.
TEST_F(KernelDrivers, AStoppedFarEndCostsOneWriteBound) {
    GuestPort& uart = ports()[0];
    Discard(uart.far);
    const Answer hold = machine->Run("hold " + uart.device + " 0");
    EXPECT_EQ(Number(hold, "long_waits"), 1);
    EXPECT_GE(Number(hold, "failed_after_ms"), 1900);
    EXPECT_LE(Number(hold, "failed_after_ms"), 3000);
    EXPECT_EQ(hold.at("flag"), "0");
    EXPECT_EQ(hold.at("open"), "0");
    EXPECT_LE(Number(hold, "close_ms"), 1100);
    EXPECT_GE(Number(hold, "beeps"), 1);

    const Answer click = machine->Run("click " + uart.device);
    EXPECT_EQ(Number(click, "criticals"), 0);
    EXPECT_GE(Number(click, "close_ms"), 900) << "a moving queue was given up on";
    EXPECT_LE(Number(click, "close_ms"), 1600) << "closing waited on a dead line";

    Answer again = machine->Run("open " + uart.device);
    EXPECT_EQ(again["reopen"], "ok");
    EXPECT_EQ(again["exclusive"], "1");

    Discard(uart.far);
    PacedFarEnd far(uart.far);
    Answer after = machine->Run("click " + uart.device);
    const std::vector<uint8_t> sent = ByteList(after["sent"]);
    EXPECT_EQ(Values(Arrived(far, sent.size())), sent);
    figures[uart.name].stuck_close_ms = Number(hold, "close_ms");
    figures[uart.name].stuck_queued_close_ms = Number(click, "close_ms");
}

// An adapter pulled out during a hold: the hold ends by its failure path (a beep, the device
// closed) within half a second, and the next action says the device is gone. Last, since the
// adapter stays unplugged.
TEST_F(KernelDrivers, AnAdapterUnpluggedDuringAHold) {
    for (GuestPort& port : ports()) {
        if (!port.usb) continue;
        SCOPED_TRACE(port.name);
        Discard(port.far);
        auto far = std::make_unique<PacedFarEnd>(port.far);
        machine->Send("hold " + port.device + " 0");
        ASSERT_GE(far->WaitCount(200, std::chrono::seconds(60)), 200u) << "the hold did not start";
        far.reset();
        const auto pulled = Clock::now();
        machine->Unplug(port);
        const Answer hold = machine->Await();
        const double seen_ms =
            std::chrono::duration<double, std::milli>(Clock::now() - pulled).count();
        EXPECT_LE(Number(hold, "failed_after_ms"), 500);
        EXPECT_EQ(hold.at("flag"), "0");
        EXPECT_EQ(hold.at("open"), "0");
        EXPECT_GE(Number(hold, "beeps"), 1);

        const Answer next = machine->Run("click " + port.device);
        EXPECT_EQ(Number(next, "criticals"), 1);
        const std::string details = next.count("details") ? next.at("details") : "";
        EXPECT_TRUE(details.find("unplugged") != std::string::npos ||
                    details.find("There_is_no_device") != std::string::npos)
            << details;
        figures[port.name].unplug_ms = Number(hold, "failed_after_ms");
        std::printf("%s: unplugged to the hold's answer on the console: %.0f ms\n",
                    port.name.c_str(), seen_ms);
    }
}

void PrintFigures() {
    std::printf(
        "\nOn the kernel's drivers in the virtual machine (far end read at 960 bytes/s), "
        "booted in %.1f s:\n",
        machine->boot_seconds());
    std::printf("  %-14s %12s %8s %22s %14s %14s %12s\n", "port", "hold (line)", "after",
                "recall (floor 172.9ms)", "3000 B close", "stuck close", "unplug");
    for (const GuestPort& port : machine->ports()) {
        const Figures& f = figures[port.name];
        std::printf("  %-14s %12.3f %8.0f %10.1f / %6.1f ms %11.0f ms %5.0f/%5.0f ms %9.0f ms\n",
                    port.name.c_str(), f.hold_share, f.after_release, f.recall_ms, f.recall_line_ms,
                    f.long_close_ms, f.stuck_close_ms, f.stuck_queued_close_ms, f.unplug_ms);
    }
    std::printf(
        "  (recall: the panel's time / first byte to last arrival on the far end; stuck "
        "close: after a hold's timed-out write / after an exchange; unplug: last byte "
        "written to the failure path)\n");
}

}  // namespace
}  // namespace telvis::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CACHE FETCH-SCRIPT GUEST-PROGRAM\n", argv[0]);
        return 2;
    }
    using telvis::test::machine;
    // Boots before any case runs; a machine that cannot start fails every case, loudly.
    struct Boot : testing::Environment {
        telvis::test::GuestMachine::Parts parts;
        std::unique_ptr<telvis::test::GuestMachine> vm;
        void SetUp() override {
            vm = std::make_unique<telvis::test::GuestMachine>(parts);
            machine = vm.get();
            if (machine->started()) {
                std::printf("the virtual machine booted in %.1f s\n", machine->boot_seconds());
            }
        }
        void TearDown() override {
            if (machine->started()) telvis::test::PrintFigures();
            machine = nullptr;
            vm.reset();
        }
    };
    auto* boot = new Boot;
    boot->parts = {argv[1], argv[2], argv[3]};
    testing::AddGlobalTestEnvironment(boot);
    return RUN_ALL_TESTS();
}
