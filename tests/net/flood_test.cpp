// The real program against terminal servers that send without end, each kind: it starts (its
// operations end at their bounds), stays within a small amount of memory of a run against a
// quiet server, and SIGTERM ends it by itself with status 0. How long the window freezes is a
// figure of serial_bench.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "storage/record_files.h"
#include "support/child.h"
#include "support/fakes.h"
#include "support/flood_server.h"

namespace telvis {
namespace {

using Clock = std::chrono::steady_clock;

// The peak resident memory of a process, in kB (VmHWM).
long PeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = -1;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kb;
            break;
        }
        status.ignore(1 << 12, '\n');
    }
    return kb;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polled: another process
    }
    return true;
}

struct ProgramRun {
    long peak_kb = -1;
    bool ended_by_itself = false;
    int status = -1;
};

// Starts the program on COM1 = the server, waits until `ready`, then ends it with SIGTERM.
ProgramRun RunProgram(const test::FloodServer& server, const std::function<bool()>& ready) {
    test::TempDir dir;
    RecordFiles files{dir.path()};
    PanelState state = test::ExampleState();
    state.PORT_NUMBER = 1;
    files.WriteRecord(kSettingsFile, state);
    files.WriteGains(AudioGains{100, 100});
    test::Child program(
        {TELVIS_PROGRAM, "--data-dir", dir.path().string(), "--port", "1=" + server.Address()});
    ProgramRun run;
    EXPECT_TRUE(WaitUntil(ready, std::chrono::seconds(20))) << "the program never got that far";
    run.peak_kb = PeakKb(program.pid());
    program.Stop(std::chrono::seconds(20));
    run.ended_by_itself = program.ended_by_itself();
    run.status = program.status();
    return run;
}

TEST(FloodingServer, NeitherHoldsNorSwellsTheProgram) {
    if (std::string(TELVIS_PROGRAM).empty()) GTEST_SKIP() << "built without the windows";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::FloodServer quiet({"quiet", false, {}, {}});
    // The start-up's gains and the whole state have reached it.
    const ProgramRun base = RunProgram(quiet, [&] { return quiet.answered >= 20; });
    ASSERT_GT(base.peak_kb, 0);
    for (const test::Flood& flood : test::Floods()) {
        SCOPED_TRACE(flood.what);
        test::FloodServer server(flood);
        // The start-up's first operation has ended at its bound, and the window is up.
        const ProgramRun run = RunProgram(server, [&] { return server.ended >= 1; });
        EXPECT_TRUE(run.ended_by_itself) << "SIGTERM did not end it";
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_LT(run.peak_kb, base.peak_kb + 64 * 1024)
            << "peak " << run.peak_kb << " kB against " << base.peak_kb << " kB quiet";
    }
}

}  // namespace
}  // namespace telvis
