// Press-and-hold arrows: the loop, each button's step, clamping, gain bytes and failures.
#include <gtest/gtest.h>

#include "support/fakes.h"

namespace telvis::test {
namespace {

// A hold released by the operator during the k-th event pass: k - 1 steps.
void HoldFor(Rig& rig, Arrow arrow, int steps) {
    rig.window.passes = 0;
    rig.window.on_events = [&rig, steps](int pass) {
        if (pass == steps + 1) rig.panel.Release();
    };
    rig.panel.Press(arrow);
}

TEST(HoldLoop, StepsUntilReleaseAndOpensTheDeviceOnce) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.state.GRAT_LEVEL = 10;
    HoldFor(rig, Arrow::GRAT_UP_COM, 3);
    EXPECT_EQ(rig.panel.state.GRAT_LEVEL, 13);
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{100, 11, 100, 12, 100, 13}));
    EXPECT_EQ(rig.raw.opens, 1);
    EXPECT_FALSE(rig.raw.IsOpen());
    EXPECT_FALSE(rig.panel.HELD_FLAG);
}

// A tap (a key's press) is one step of a hold: its bytes on one opening of the device, and no
// event pass that could let another step in.
TEST(Tap, MakesOneStepOnOneOpening) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.state.GRAT_LEVEL = 255;
    rig.panel.Tap(Arrow::GRAT_UP_COM);  // clamped, and sent all the same, as a hold's step
    rig.panel.Tap(Arrow::GRAT_DWN_COM);
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{100, 255, 100, 254}));
    EXPECT_EQ(rig.raw.opens, 2);
    EXPECT_FALSE(rig.raw.IsOpen());
    EXPECT_EQ(rig.window.passes, 0);
    EXPECT_FALSE(rig.panel.HELD_FLAG);
}

// A release that reaches the panel while the line's turn is awaited: before a prefix, the hold
// ends there, with no further step; before a value, the value still follows its prefix.
TEST(HoldLoop, ReleaseDuringTheWaitForTheLineStopsBeforeTheNextPrefixOnly) {
    struct Case {
        int released_at;  // the writes made when the release comes
        std::vector<int> bytes;
    };
    for (const Case& c : {Case{6, {100, 11, 100, 12, 100, 13}},
                          Case{5, {100, 11, 100, 12, 100, 13}}, Case{1, {100, 11}}}) {
        SCOPED_TRACE(c.released_at);
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        rig.panel.state.GRAT_LEVEL = 10;
        rig.window.on_events = [&](int pass) {
            if (pass == 20) rig.panel.Release();  // a bound, should the release go unseen
        };
        rig.raw.on_wait = [&](int writes) {
            if (writes == c.released_at) rig.panel.Release();
        };
        rig.panel.Press(Arrow::GRAT_UP_COM);
        EXPECT_EQ(LineBytes(rig.log), c.bytes);
        EXPECT_FALSE(rig.raw.IsOpen());
    }
}

TEST(HoldLoop, ReleaseSeenInTheFirstPassMakesNoStep) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    HoldFor(rig, Arrow::CUR_LEFT_COM, 0);
    EXPECT_TRUE(rig.log.empty());
}

TEST(HoldLoop, EndsWhenNoWindowIsLeft) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.window.on_events = [&](int pass) {
        if (pass == 3) rig.window.windows_open = 0;
    };
    rig.panel.Press(Arrow::CUR_RIGHT_COM);
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{130, 130}));
    EXPECT_TRUE(rig.panel.HELD_FLAG);  // nobody released it; the loop ended all the same
    EXPECT_FALSE(rig.raw.IsOpen());
}

TEST(HoldLoop, EachButtonStepsItsFieldWithClamping) {
    struct Case {
        Arrow arrow;
        int16_t PanelState::*level;
        int16_t AudioGains::*gain;
        int16_t from;
        int16_t after_two_steps;
        std::vector<int> bytes;
    } cases[] = {
        {Arrow::GRAT_UP_COM, &PanelState::GRAT_LEVEL, nullptr, 255, 255, {100, 255, 100, 255}},
        {Arrow::GRAT_DWN_COM, &PanelState::GRAT_LEVEL, nullptr, -5, 0, {100, 0, 100, 0}},
        {Arrow::GRAT_UP_COM, &PanelState::GRAT_LEVEL, nullptr, -5, 1, {100, 0, 100, 1}},
        {Arrow::SHIFTUP_COM, &PanelState::SHIFT_LEVEL, nullptr, 254, 255, {110, 255, 110, 255}},
        {Arrow::SHIFTDWN_COM, &PanelState::SHIFT_LEVEL, nullptr, 1, 0, {110, 0, 110, 0}},
        {Arrow::PHASE_CCW_COM, &PanelState::PHASE_LEVEL, nullptr, 128, 130, {120, 129, 120, 130}},
        {Arrow::PHASE_CW_COM, &PanelState::PHASE_LEVEL, nullptr, 128, 126, {120, 127, 120, 126}},
        {Arrow::RIGHT_AUD_UP, nullptr, &AudioGains::RIGHT_GAIN, 254, 254, {141, 127, 141, 127}},
        {Arrow::RIGHT_AUD_DWN, nullptr, &AudioGains::RIGHT_GAIN, 1, 0, {141, 0, 141, 0}},
        {Arrow::LEFT_AUD_UP, nullptr, &AudioGains::LEFT_GAIN, 2, 4, {140, 130, 140, 130}},
        {Arrow::LEFT_AUD_DWN, nullptr, &AudioGains::LEFT_GAIN, 300, 253, {140, 255, 140, 254}},
        {Arrow::CUR_RIGHT_COM, nullptr, nullptr, 0, 0, {130, 130}},
        {Arrow::CUR_LEFT_COM, nullptr, nullptr, 0, 0, {132, 132}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "arrow " << static_cast<int>(c.arrow) << " from " << c.from);
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        rig.panel.state.IN_AB_STATE = 1;
        if (c.level) rig.panel.state.*c.level = c.from;
        if (c.gain) rig.panel.gains.*c.gain = c.from;
        HoldFor(rig, c.arrow, 2);
        if (c.level) {
            EXPECT_EQ(rig.panel.state.*c.level, c.after_two_steps);
        }
        if (c.gain) {
            EXPECT_EQ(rig.panel.gains.*c.gain, c.after_two_steps);
        }
        EXPECT_EQ(LineBytes(rig.log), c.bytes);
    }
}

TEST(GainBytes, HalfToEvenPlus128OnTheLeftForInputA) {
    const struct {
        int16_t gain;
        int input_a, input_b;
    } cases[] = {{0, 128, 0}, {1, 128, 0}, {2, 129, 1},     {3, 130, 2},
                 {4, 130, 2}, {5, 130, 2}, {253, 254, 126}, {254, 255, 127}};
    for (const auto& c : cases) {
        for (int input : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "gain " << c.gain << " input " << input);
            Rig rig;
            rig.panel.state.PORT_NUMBER = 1;
            rig.panel.state.IN_AB_STATE = static_cast<int16_t>(input);
            // One step down from gain + 1 lands on the gain.
            rig.panel.gains.LEFT_GAIN = static_cast<int16_t>(c.gain + 1);
            rig.panel.gains.RIGHT_GAIN = static_cast<int16_t>(c.gain + 1);
            HoldFor(rig, Arrow::LEFT_AUD_DWN, 1);
            HoldFor(rig, Arrow::RIGHT_AUD_DWN, 1);
            int left = input == 1 ? c.input_a : c.input_b;
            EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{140, left, 141, c.input_b}));
        }
    }
}

TEST(HoldLoop, FailingSendEndsTheHoldAfterTheCurrentStep) {
    for (RawMode mode : {RawMode::Quiet, RawMode::Reporting}) {
        SCOPED_TRACE(mode == RawMode::Quiet ? "main window" : "calibration window");
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        rig.panel.gains.LEFT_GAIN = 10;
        rig.panel.state.GRAT_LEVEL = 10;
        rig.raw.fail_write_at = 2;          // the prefix of the second step
        rig.window.on_events = [](int) {};  // never released
        rig.panel.Press(mode == RawMode::Quiet ? Arrow::GRAT_UP_COM : Arrow::LEFT_AUD_UP);
        EXPECT_FALSE(rig.panel.HELD_FLAG);
        // The first step only: the failing step's value never goes out alone, and the step
        // counts as not made. Its value fails with its prefix: two beeps (and two reports).
        EXPECT_EQ(LineBytes(rig.log).size(), 2u);
        EXPECT_EQ(rig.panel.state.GRAT_LEVEL, mode == RawMode::Quiet ? 11 : 10);
        EXPECT_EQ(rig.panel.gains.LEFT_GAIN, mode == RawMode::Quiet ? 10 : 11);
        EXPECT_EQ(Entries(rig.log, "beep").size(), 2u);
        EXPECT_EQ(Entries(rig.log, "critical").size(), mode == RawMode::Reporting ? 2u : 0u);
        EXPECT_EQ(rig.window.passes, 3);
    }
}

TEST(HoldLoop, StepWhosePortCannotOpenBeepsTwiceOrReportsTwice) {
    for (Arrow arrow : {Arrow::SHIFTUP_COM, Arrow::RIGHT_AUD_UP, Arrow::CUR_LEFT_COM}) {
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        rig.raw.fail_open = true;
        rig.window.on_events = [](int) {};
        rig.panel.Press(arrow);
        const size_t sends = arrow == Arrow::CUR_LEFT_COM ? 1 : 2;
        EXPECT_EQ(Entries(rig.log, "beep").size(), sends);
        EXPECT_EQ(Entries(rig.log, "critical").size(), arrow == Arrow::RIGHT_AUD_UP ? sends : 0);
        EXPECT_EQ(Entries(rig.log, "raw-open failed").size(), 1u);  // the value is not tried
        EXPECT_EQ(rig.window.passes, 2);
    }
}

// A prefix that may be on the line leaves the instrument waiting for its value. Where it is
// known to be there, the panel owes the value, and the next byte on that device, by either
// path, is that value. A prefix thrown away unsent (a stuck queue flushed at closing) owes
// nothing. A prefix whose fate nobody knows (a lost connection, an adapter pulled out) is never
// followed by its value alone: 78 first, right whether the line waits for a value or a command,
// then the whole pair.
TEST(LevelStep, AValueWhosePrefixLeftIsOwedToThatPortAndGoesFirst) {
    struct Case {
        const char* name;
        bool discarded;
        bool lost;
        LinkError::Kind failure;
        int next_port;
        bool next_is_click;
        std::vector<int> bytes;  // after the failed value
    } cases[] = {
        {"owed, paid by the next hold",
         false,
         false,
         LinkError::Kind::Other,
         1,
         false,
         {101, 100, 102}},
        {"owed, paid by the next click",
         false,
         false,
         LinkError::Kind::Other,
         1,
         true,
         {101, 91, 78}},
        {"owed to COM1, not paid on COM2",
         false,
         false,
         LinkError::Kind::Other,
         2,
         false,
         {100, 102}},
        {"prefix thrown away at closing",
         true,
         false,
         LinkError::Kind::Other,
         1,
         false,
         {100, 102}},
        {"connection lost: 78, then the pair, then the hold",
         false,
         true,
         LinkError::Kind::Other,
         1,
         false,
         {78, 100, 101, 100, 102}},
        {"connection lost: 78, then the pair, then the click",
         false,
         true,
         LinkError::Kind::Other,
         1,
         true,
         {78, 100, 101, 91, 78}},
        {"adapter gone: 78, then the pair",
         false,
         false,
         LinkError::Kind::Gone,
         1,
         false,
         {78, 100, 101, 100, 102}},
        {"lost to COM1, nothing on COM2",
         false,
         true,
         LinkError::Kind::Other,
         2,
         false,
         {100, 102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        rig.panel.state.SYN_STATE = 1;
        rig.panel.state.GRAT_LEVEL = 100;
        rig.raw.fail_write_at = 1;  // the value of the first step
        rig.raw.discards = c.discarded;
        rig.raw.loses = c.lost;
        rig.raw.write_failure = c.failure;
        rig.window.on_events = [](int) {};
        rig.panel.Press(Arrow::GRAT_UP_COM);
        EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{100}));
        EXPECT_EQ(rig.panel.state.GRAT_LEVEL, 101);  // its prefix left: the step stands
        rig.log.clear();
        rig.panel.state.PORT_NUMBER = static_cast<int16_t>(c.next_port);
        if (c.next_is_click) {
            rig.panel.Click(Control::SYN);
        } else {
            HoldFor(rig, Arrow::GRAT_UP_COM, 1);
        }
        EXPECT_EQ(LineBytes(rig.log), c.bytes);
    }
}

// A connection found lost when the next operation opens it (the server restarted while the
// panel was idle) may have cut the last bytes short anywhere: 78, then the last pair if
// nothing followed it, then the operation's own bytes.
TEST(LevelStep, ALostConnectionIsPutBackInStepBeforeTheNextBytes) {
    struct Case {
        const char* name;
        bool last_was_pair;
        std::vector<int> bytes;
    } cases[] = {
        {"after a hold", true, {78, 100, 51, 91, 78}},
        {"after a click", false, {78, 91, 78}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        rig.panel.state.SYN_STATE = 1;
        rig.panel.state.GRAT_LEVEL = 50;
        HoldFor(rig, Arrow::GRAT_UP_COM, 1);
        if (!c.last_was_pair) rig.panel.Click(Control::CALIB);
        rig.log.clear();
        rig.port.lost = true;
        rig.panel.Click(Control::SYN);
        EXPECT_EQ(LineBytes(rig.log), c.bytes);
        EXPECT_EQ(rig.panel.state.GRAT_LEVEL, 51);
    }
}

// Each failure is its own: a step that timed out leaves nothing behind for the next one, whose
// value fails, unsent, with the next failure's own reason.
TEST(LevelStep, AFailureCarriesNothingOverToTheNext) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.raw.fail_write_at = 0;
    rig.raw.write_failure = LinkError::Kind::TimedOut;
    rig.window.on_events = [](int) {};
    rig.panel.Press(Arrow::RIGHT_AUD_UP);
    rig.raw.fail_write_at = -1;
    rig.raw.fail_open = true;
    rig.panel.Press(Arrow::RIGHT_AUD_UP);
    ASSERT_EQ(rig.window.details.size(), 4u);
    for (size_t i : {0u, 1u})
        EXPECT_NE(rig.window.details[i].find("took no bytes"), std::string::npos);
    for (size_t i : {2u, 3u}) {
        EXPECT_NE(rig.window.details[i].find("cannot open"), std::string::npos);
        EXPECT_EQ(rig.window.details[i].find("took no bytes"), std::string::npos);
    }
    EXPECT_TRUE(LineBytes(rig.log).empty());
    EXPECT_FALSE(GainSet(rig.panel.gains.RIGHT_GAIN));  // as it was: nobody set it
}

TEST(HoldLoop, ExchangeDuringAHoldTakesTheDeviceAndTheHoldReopensIt) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.state.SYN_STATE = 1;
    rig.window.on_events = [&](int pass) {
        if (pass == 2) rig.panel.Click(Control::SYN);
        if (pass == 3) rig.panel.Release();
    };
    rig.panel.Press(Arrow::CUR_RIGHT_COM);
    EXPECT_EQ(rig.log, (Log{"raw-open 1", "raw 130", "colour Text1 255,0,0", "text Text1 '  EXT'",
                            "port 1", "settings 9600,N,8,1", "raw-close", "open", "out 91",
                            "out 78", "close", "beep", "raw-open 1", "raw 130", "raw-close"}));
}

TEST(HoldLoop, PortChosenDuringAHoldMovesTheStream) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.window.on_events = [&](int pass) {
        if (pass == 2) rig.panel.ChoosePort(2);
        if (pass == 3) rig.panel.Release();
    };
    rig.panel.Press(Arrow::CUR_RIGHT_COM);
    EXPECT_EQ(Entries(rig.log, "raw-"),
              (Log{"raw-open 1", "raw-close", "raw-open 2", "raw-close"}));
}

}  // namespace
}  // namespace telvis::test
