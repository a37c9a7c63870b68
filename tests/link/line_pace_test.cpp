// The panel on real devices against a far end that takes bytes at 960 bytes/s, as the
// instrument's line does: a held arrow keeps the line's pace, the full state arrives whole, and
// a line that takes nothing costs one write bound per step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "support/counting_raw.h"
#include "support/fakes.h"
#include "support/paced_far_end.h"
#include "support/pty.h"

namespace telvis::test {
namespace {

using Clock = std::chrono::steady_clock;

struct LineRig {
    LineRig() {
        map.SetDevice(1, pty.slave_path());
        panel.state.PORT_NUMBER = 1;
        window.on_events = [this](int) { panel.Tick(); };
    }
    Pty pty;
    PortMap map;
    Log log;
    TempDir dir;
    FakeWindow window{log};
    std::shared_ptr<NetSession> session = std::make_shared<NetSession>();
    PosixPortControl port{map, session};
    CountingRaw raw{map, session};
    RecordFiles files{dir.path()};
    Panel panel{window, port, raw, files};
};

TEST(OnALineAtNineSixHundred, AHeldArrowKeepsThePaceOfTheLine) {
    LineRig rig;
    PacedFarEnd far(rig.pty.master());
    rig.panel.state.GRAT_LEVEL = 200;
    const auto hold = std::chrono::milliseconds(250);
    const auto pressed = Clock::now();
    Clock::time_point released{};
    int written_at_release = 0;
    rig.window.on_events = [&](int) {
        rig.panel.Tick();
        if (released == Clock::time_point{} && Clock::now() - pressed >= hold) {
            released = Clock::now();
            written_at_release = rig.raw.writes;
            rig.panel.Release();
        }
    };
    rig.panel.Press(Arrow::GRAT_DWN_COM);
    const int steps = 200 - rig.panel.state.GRAT_LEVEL;
    ASSERT_GT(steps, 0);
    // The far end may run late on a loaded machine: the steps' bytes first, then any more.
    far.WaitCount(2u * static_cast<size_t>(steps), std::chrono::seconds(20));
    const auto bytes = far.WaitQuiet();

    // Every step reached the far end whole, and the panel ends where the instrument ends.
    ASSERT_EQ(bytes.size(), 2u * static_cast<size_t>(steps));
    for (size_t i = 0; i < bytes.size(); i += 2) {
        ASSERT_EQ(bytes[i].value, 100);
        ASSERT_EQ(bytes[i + 1].value, 200 - static_cast<int>(i / 2) - 1);
    }
    EXPECT_EQ(bytes.back().value, rig.panel.state.GRAT_LEVEL);

    // Nothing piled up: once the release was handled, at most the step under way was written,
    // and the panel never stepped faster than the line carries steps (a 250 ms hold is about
    // 120 steps at 480 a second; before pacing it ran the level to 0 at once). What the far end
    // took after the release is printed, not held against a bound: this reader is a thread
    // that a loaded machine may wake late, which a UART never is.
    EXPECT_LE(rig.raw.writes - written_at_release, 2);
    long after_release = 0;
    for (const auto& b : bytes) after_release += b.started > released ? 1 : 0;
    const double line_steps = std::chrono::duration<double>(released - pressed).count() * 480.0;
    EXPECT_LE(steps, line_steps + 2);
    EXPECT_GE(steps, line_steps / 4) << "the hold crawls far below the line's rate";
    EXPECT_EQ(rig.raw.opens, 1);
    std::printf("held %.0f ms: %d steps, line carries %.0f; %ld bytes after the release\n",
                std::chrono::duration<double, std::milli>(released - pressed).count(), steps,
                line_steps, after_release);
}

TEST(OnALineAtNineSixHundred, TheFullStateArrivesByteForByte) {
    LineRig rig;
    PacedFarEnd far(rig.pty.master());
    rig.panel.state = ExampleState();
    rig.panel.TransmitAll();
    const std::vector<uint8_t> expected = {100, 128, 110, 100, 120, 128, 133, 90, 94, 60, 40,
                                           74,  10,  20,  1,   70,  30,  97,  52, 96, 50, 78};
    far.WaitCount(expected.size(), std::chrono::seconds(20));
    EXPECT_EQ(Values(far.WaitQuiet()), expected);
    EXPECT_TRUE(Entries(rig.log, "critical").empty());
}

// A line that takes nothing (a far end that stopped reading, a stalled adapter) fails a step
// after one write bound: the value byte is not waited on a second time, while the step's beeps
// and messages stay as they are.
TEST(OnADeadLine, AStepWaitsOneWriteBoundNotTwo) {
    struct Case {
        Arrow arrow;
        size_t messages;
    } cases[] = {{Arrow::SHIFTUP_COM, 0}, {Arrow::LEFT_AUD_UP, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.arrow));
        LineRig rig;
        rig.pty.Fill();
        rig.panel.Press(c.arrow);
        EXPECT_EQ(rig.raw.writes, 1);
        EXPECT_EQ(Entries(rig.log, "beep").size(), 2u);
        EXPECT_EQ(Entries(rig.log, "critical").size(), c.messages);
        EXPECT_FALSE(rig.panel.HELD_FLAG);
        EXPECT_FALSE(rig.raw.IsOpen());
    }
}

}  // namespace
}  // namespace telvis::test
