// The trace: one line per byte that reached the device, through either way, decoded by the
// instrument's command table; a byte that failed to go out is not traced.
#include "link/trace.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fakes.h"

namespace telvis {
namespace {

using namespace std::chrono;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct TraceRig {
    std::ostringstream out;
    // 2026-12-13 21:40:01.123 UTC, a millisecond later at every line.
    system_clock::time_point now =
        system_clock::time_point(seconds(1797198001)) + milliseconds(123);
    Trace trace{out, [this] { return std::exchange(now, now + milliseconds(1)); }};
    test::Rig rig;
    TracingPortControl port{rig.port, trace};
    TracingRawDevice raw{rig.raw, trace};
    Panel panel{rig.window, port, raw, rig.files};
};

TEST(Trace, EveryByteSentIsOneLineWithTimeWayPortByteAndMeaning) {
    TraceRig t;
    t.panel.state.PORT_NUMBER = 2;
    t.panel.COMMAND_BYTE = 91;
    t.panel.SendCommand();
    t.panel.COMMAND_BYTE = 78;  // a byte equal to the terminator is still a command of its own
    t.panel.SendCommand();
    t.panel.state.PORT_NUMBER = 3;
    t.panel.COMMAND_BYTE = 100;
    t.panel.SendRawByte(RawMode::Quiet);
    t.panel.COMMAND_BYTE = 78;  // the value of a level, whatever its code
    t.panel.SendRawByte(RawMode::Quiet);
    EXPECT_EQ(Lines(t.out.str()), (std::vector<std::string>{
                                      "2026-12-13T21:40:01.123Z exchange COM2 91 sync EXT",
                                      "2026-12-13T21:40:01.124Z exchange COM2 78 terminator",
                                      "2026-12-13T21:40:01.125Z exchange COM2 78 terminator",
                                      "2026-12-13T21:40:01.126Z exchange COM2 78 terminator",
                                      "2026-12-13T21:40:01.127Z raw COM3 100 graticule prefix, "
                                      "value follows",
                                      "2026-12-13T21:40:01.128Z raw COM3 78 graticule 78",
                                  }));
    EXPECT_EQ(test::LineBytes(t.rig.log), (std::vector<int>{91, 78, 78, 78, 100, 78}));
}

TEST(Trace, BytesThatFailToGoOutAreNotTraced) {
    TraceRig t;
    t.panel.state.PORT_NUMBER = 1;
    t.rig.port.fail_output_at = 1;  // the terminator of the first exchange
    t.panel.COMMAND_BYTE = 90;
    t.panel.SendCommand();
    t.rig.raw.fail_open = true;
    t.panel.SendRawByte(RawMode::Quiet);
    EXPECT_EQ(Lines(t.out.str()),
              (std::vector<std::string>{"2026-12-13T21:40:01.123Z exchange COM1 90 sync INT"}));
}

}  // namespace
}  // namespace telvis
