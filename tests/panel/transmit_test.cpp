// The full-state transmission: check marks, one paced exchange, status boxes, failures; and the
// refusal of operator input while it runs.
#include <gtest/gtest.h>

#include "support/fakes.h"

namespace telvis::test {
namespace {

// The one critical message every failed transmission logs; FailuresReportAndClose expects exactly
// this entry, once, whichever step failed.
const char* const kRecalledPortError =
    "critical CAN'T OPEN THE RECALLED SERIAL PORT|Use 'Options' bar to select the port\n"
    "you have connecteed to the TELVIS.\n";

TEST(TransmitAll, ExampleStateSendsEveryGroupInOrderAndFillsTheBoxes) {
    Rig rig;
    rig.panel.state = ExampleState();
    rig.panel.state.PORT_NUMBER = 2;
    rig.window.SetChecked(MenuItem::BEEPCOM, false);
    rig.log.clear();
    int waits = 0;
    // Every event pass delivers a tick, so each wait ends on its next pass. A pass that starts
    // with no tick pending counts as one wait.
    rig.window.on_events = [&](int) {
        if (!rig.panel.TICK_FLAG) ++waits;
        rig.panel.Tick();
    };
    rig.panel.TransmitAll();

    // The first six bytes are three prefix/value pairs. The failure cases below show this: a bad
    // grat level sends nothing, a bad shift leaves {100, 128}, and a bad phase leaves {100, 128,
    // 110, 100}. So 110 prefixes the shift and 120 prefixes the phase.
    EXPECT_EQ(LineBytes(rig.log),
              (std::vector<int>{100, 128, 110, 100, 120, 128, 133, 90, 94, 60, 40,
                                74,  10,  20,  1,   70,  30,  97,  52, 96, 50, 78}));
    // Fifteen times the exchange had to wait for a tick that had not come yet.
    EXPECT_EQ(waits, 15);
    // The preface sets the marks from the state, before the exchange.
    EXPECT_EQ(
        Log(rig.log.begin(), rig.log.begin() + 8),
        (Log{"check BEEPCOM on", "check COM1COM off", "check COM2COM off", "check COM3COM off",
             "check COM4COM off", "check COM2COM on", "port 2", "settings 9600,N,8,1"}));
    // Each of the 14 status boxes gets the text for the example state. The padding differs from
    // box to box.
    const std::map<StatusBox, std::string> boxes = {
        {1, "  INT"},   {2, " OFF"},     {3, "  WFM"},  {4, " NORM"}, {5, " FLAT"},
        {6, "  1.0"},   {7, "    H"},    {8, "  100%"}, {9, "  RUN"}, {10, "    ON"},
        {11, "   PPM"}, {12, "    OFF"}, {13, "  ON"},  {14, "    A"}};
    EXPECT_EQ(rig.window.texts, boxes);
    EXPECT_EQ(rig.window.colours[13], kGreen);
    // Success makes no beep. Each failure case below makes exactly one.
    EXPECT_TRUE(Entries(rig.log, "beep").empty());
    // The port is closed again once the exchange ends.
    EXPECT_FALSE(rig.port.PortOpen());
}

// These state values give the boxes texts that differ from ExampleState's, including their
// padding.
TEST(TransmitAll, TextsThatDifferFromAClick) {
    Rig rig;
    PanelState s = ExampleState();
    s.CALIB_STATE = 2;
    s.FORMAT_SELECT = 1;
    s.TOP_BTM_STATE = 2;
    s.SWEEP_STATE = 4;
    s.PAL_SW_STATE = 2;
    s.AUDIO_STATE = 2;
    rig.panel.state = s;
    rig.panel.TransmitAll();
    EXPECT_EQ(rig.window.texts[2], "  ON");
    EXPECT_EQ(rig.window.texts[3], "  BTM");
    EXPECT_EQ(rig.window.texts[7], "  VMAG");
    EXPECT_EQ(rig.window.texts[12], "    ON");
    EXPECT_EQ(rig.window.texts[10], "  OFF");
}

// The format group starts at byte 9. Its length changes from case to case, so each case is located
// by the mix byte 40 that follows it and by the sweep byte counted from the end.
TEST(TransmitAll, FormatAndSweepGroups) {
    struct Case {
        const char* name;
        int16_t format, half, top_btm, sweep;
        std::vector<int> format_bytes;  // what the format group sends
        int sweep_byte;
    } cases[] = {
        {"size before top/bottom", 1, 2, 1, 1, {66, 63}, 1},
        {"no format: nothing, never the phase byte again", 0, 1, 1, 1, {}, 1},
        {"a size matching no state: top/bottom alone", 1, -1, 2, 1, {64}, 1},
        {"a top/bottom matching no state: the size alone", 1, 2, 0, 1, {66}, 1},
        {"sweep 0 sends 0", 2, 1, 1, 0, {60}, 0},
        {"sweep out of range sends itself", 2, 1, 1, 9, {60}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.panel.state = ExampleState();
        rig.panel.state.FORMAT_SELECT = c.format;
        rig.panel.state.HALF_STATE = c.half;
        rig.panel.state.TOP_BTM_STATE = c.top_btm;
        rig.panel.state.SWEEP_STATE = c.sweep;
        rig.panel.TransmitAll();
        std::vector<int> bytes = LineBytes(rig.log);
        std::vector<int> format(bytes.begin() + 9, bytes.begin() + 9 + c.format_bytes.size());
        EXPECT_EQ(format, c.format_bytes);
        // Byte 40 comes right after the expected format bytes, so the format group sent nothing
        // beyond them.
        EXPECT_EQ(bytes[9 + c.format_bytes.size()], 40);  // the mix group's, next
        // Every group after the sweep is the same in all cases, so the sweep byte is always 8th
        // from the end. In ExampleState's 22 bytes that is index 14, value 1.
        EXPECT_EQ(bytes[bytes.size() - 8], c.sweep_byte);
        // A sweep outside 1..6 is still sent but leaves box 7 unwritten.
        if (c.sweep < 1 || c.sweep > 6) {
            EXPECT_EQ(rig.window.texts.count(7), 0u);
        }
    }
}

TEST(TransmitAll, ModeMatchingNoStateSendsNothingInItsGroup) {
    Rig rig;
    rig.panel.state = ExampleState();
    rig.panel.state.MIX_STATE = 0;
    rig.panel.state.PAL_SW_STATE = -2;
    rig.panel.TransmitAll();
    // Against the full 22 bytes, the 40 after 60 and the 96 before 50 are gone, which leaves 20
    // bytes.
    EXPECT_EQ(LineBytes(rig.log),
              (std::vector<int>{100, 128, 110, 100, 120, 128, 133, 90, 94, 60,
                                74,  10,  20,  1,   70,  30,  97,  52, 50, 78}));
    // A group that sends nothing also leaves its box unwritten.
    EXPECT_EQ(rig.window.texts.count(4), 0u);
}

TEST(TransmitAll, ShiftAbove255IsLoweredInTheState) {
    Rig rig;
    rig.panel.state = ExampleState();
    rig.panel.state.SHIFT_LEVEL = 300;
    rig.panel.TransmitAll();
    EXPECT_EQ(rig.panel.state.SHIFT_LEVEL, 255);
    // Index 3 is the shift value that follows its 110 prefix. The state and the byte are both
    // clamped to 255.
    EXPECT_EQ(LineBytes(rig.log)[3], 255);
}

TEST(TransmitAll, FailuresReportAndClose) {
    struct Case {
        const char* name;
        void (*prepare)(Rig&);
        std::vector<int> bytes_before_failure;
    } cases[] = {
        {"port 0: no byte at all", [](Rig& r) { r.panel.state.PORT_NUMBER = 0; }, {}},
        {"port cannot be opened", [](Rig& r) { r.port.fail_open = true; }, {}},
        // A level with no byte fails before its prefix, which alone would leave the instrument
        // waiting for a value.
        {"grat level with no byte", [](Rig& r) { r.panel.state.GRAT_LEVEL = 256; }, {}},
        {"shift below 0", [](Rig& r) { r.panel.state.SHIFT_LEVEL = -1; }, {100, 128}},
        {"phase with no byte",
         [](Rig& r) { r.panel.state.PHASE_LEVEL = -7; },
         {100, 128, 110, 100}},
        {"sweep with no character",
         [](Rig& r) { r.panel.state.SWEEP_STATE = 256; },
         {100, 128, 110, 100, 120, 128, 133, 90, 94, 60, 40, 74, 10, 20}},
        {"write failing midway",
         [](Rig& r) { r.port.fail_output_at = 8; },
         {100, 128, 110, 100, 120, 128, 133, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.panel.state = ExampleState();
        // Each case breaks one thing before the transmission. A fresh Rig is built for each case,
        // so no fault carries over to the next one.
        c.prepare(rig);
        rig.panel.TransmitAll();
        EXPECT_EQ(LineBytes(rig.log), c.bytes_before_failure);
        EXPECT_EQ(Entries(rig.log, "critical"), Log{kRecalledPortError});
        EXPECT_EQ(Entries(rig.log, "beep").size(), 1u);
        // Even after a failure partway through, the port ends up closed.
        EXPECT_FALSE(rig.port.PortOpen());
    }
}

TEST(TransmitAll, PortZeroChecksNoPortItem) {
    Rig rig;
    rig.panel.TransmitAll();  // an empty record
    // With port 0, none of the four port marks is checked.
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(rig.window.Checked(PortItem(n))) << n;
    EXPECT_TRUE(LineBytes(rig.log).empty());
}

TEST(TransmitAll, BeepStateSetsOrClearsTheMarkAndOtherValuesLeaveIt) {
    for (int beep : {0, 1, 5}) {
        for (bool before : {false, true}) {
            Rig rig;
            rig.panel.state = ExampleState();
            rig.panel.state.BEEP_STATE = static_cast<int16_t>(beep);
            rig.window.SetChecked(MenuItem::BEEPCOM, before);
            rig.panel.TransmitAll();
            // BEEP_STATE 1 sets the mark and 0 clears it. Any other value, here 5, leaves the mark
            // as it was before.
            EXPECT_EQ(rig.window.Checked(MenuItem::BEEPCOM), beep == 5 ? before : beep == 1)
                << beep << " " << before;
        }
    }
}

TEST(WaitTick, ReturnsAtOnceAfterATickAndWaitsForTheNextOtherwise) {
    Rig rig;
    int passes = 0;
    rig.window.on_events = [&](int pass) {
        passes = pass;
        // The tick arrives only on the third event pass.
        if (pass == 3) rig.panel.Tick();
    };
    rig.panel.Tick();
    // The flag set by Tick lets WaitTick return without running any pass.
    rig.panel.WaitTick();  // the tick has already happened
    EXPECT_EQ(passes, 0);
    EXPECT_FALSE(rig.panel.TICK_FLAG);
    rig.panel.WaitTick();
    // WaitTick returned right after the pass that ticked, with no fourth pass.
    EXPECT_EQ(passes, 3);
    // Every return from WaitTick clears the flag, so the next wait needs a new tick.
    EXPECT_FALSE(rig.panel.TICK_FLAG);
}

TEST(TransmitAll, OperatorInputDuringTheWaitsIsRefused) {
    Rig rig;
    rig.panel.state = ExampleState();
    bool refused_seen = false;
    rig.window.on_events = [&](int pass) {
        // Pass 2 falls inside the exchange's waits. Every operator entry point is tried there.
        if (pass == 2) {
            refused_seen = rig.panel.Refuses();
            rig.panel.Click(Control::SYN);
            rig.panel.Press(Arrow::GRAT_UP_COM);
            rig.panel.ChoosePort(3);
            rig.panel.ToggleBeep();
            rig.panel.SaveMemory(1);
            rig.panel.RecallMemory(1);
        }
        rig.panel.Tick();  // timer ticks still run
    };
    rig.panel.TransmitAll();
    EXPECT_TRUE(refused_seen);
    EXPECT_FALSE(rig.panel.Refuses());
    EXPECT_EQ(LineBytes(rig.log),
              (std::vector<int>{100, 128, 110, 100, 120, 128, 133, 90, 94, 60, 40,
                                74,  10,  20,  1,   70,  30,  97,  52, 96, 50, 78}));
    // Every refused action left no trace: the bytes are unchanged, the state is unchanged, the
    // beep mark is still set, and the memory file was never written.
    EXPECT_EQ(rig.panel.state, ExampleState());
    EXPECT_TRUE(rig.window.Checked(MenuItem::BEEPCOM));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "TELVIS.ME1"));
    // The raw fake was never opened.
    EXPECT_EQ(rig.raw.opens, 0);
}

}  // namespace
}  // namespace telvis::test
