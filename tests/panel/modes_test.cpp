// Mode buttons, sweep buttons and the format group: what a click shows, in what order, and what
// it sends.
#include <gtest/gtest.h>

#include <optional>

#include "panel/controls.h"
#include "support/fakes.h"

namespace telvis::test {
namespace {

// One click of a cycling control: the field's value before the click and the value expected after
// it, the status box it writes, the exact text (leading blanks included), the colour if any, and
// the code byte sent.
struct ModeCase {
    Control control;
    // A pointer to member, so one loop can preset and read back whichever PanelState field the
    // row's control cycles.
    int16_t PanelState::*field;
    int16_t before;
    int16_t after;
    StatusBox box;
    const char* text;
    // std::nullopt means no colour entry is expected at all, as for IN_AB and PPM_VU: the click
    // only changes the text.
    std::optional<Colour> colour;
    int code;
};

// Every state of every cycling control: its text (blanks kept), colour and code.
const ModeCase kModeCases[] = {
    {Control::SYN, &PanelState::SYN_STATE, 3, 1, 1, "  INT", kGreen, 90},
    {Control::SYN, &PanelState::SYN_STATE, 1, 2, 1, "  EXT", kRed, 91},
    {Control::SYN, &PanelState::SYN_STATE, 2, 3, 1, "  HFT", kGrey, 92},
    {Control::CALIB, &PanelState::CALIB_STATE, 2, 1, 2, " OFF", kGreen, 94},
    {Control::CALIB, &PanelState::CALIB_STATE, 1, 2, 2, " ON", kRed, 93},
    {Control::MIX, &PanelState::MIX_STATE, 3, 1, 4, " NORM", kGreen, 40},
    {Control::MIX, &PanelState::MIX_STATE, 1, 2, 4, "  MIX", kRed, 41},
    {Control::MIX, &PanelState::MIX_STATE, 2, 3, 4, "  BLK", kRed, 42},
    {Control::ON_OFF_COM, &PanelState::ON_OFF_STATE, 2, 1, 13, " OFF", kRed, 71},
    {Control::ON_OFF_COM, &PanelState::ON_OFF_STATE, 1, 2, 13, "  ON", kGreen, 70},
    {Control::PERSISTANCE, &PanelState::PERSISTANCE_STATE, 3, 1, 9, "  RUN", kGreen, 97},
    {Control::PERSISTANCE, &PanelState::PERSISTANCE_STATE, 1, 2, 9, "  FRZ", kRed, 98},
    {Control::PERSISTANCE, &PanelState::PERSISTANCE_STATE, 2, 3, 9, "STORE", kRed, 99},
    {Control::IN_AB, &PanelState::IN_AB_STATE, 2, 1, 14, "    A", std::nullopt, 74},
    {Control::IN_AB, &PanelState::IN_AB_STATE, 1, 2, 14, "    B", std::nullopt, 75},
    {Control::FILTER, &PanelState::FILTER_STATE, 3, 1, 5, " FLAT", kGreen, 10},
    {Control::FILTER, &PanelState::FILTER_STATE, 1, 2, 5, " LPASS", kRed, 11},
    {Control::FILTER, &PanelState::FILTER_STATE, 2, 3, 5, " CPASS", kRed, 12},
    {Control::VERT_GAIN, &PanelState::VERT_GAIN_STATE, 2, 1, 6, "  1.0", kGreen, 20},
    {Control::VERT_GAIN, &PanelState::VERT_GAIN_STATE, 1, 2, 6, "  VAR", kRed, 21},
    {Control::PHASE_GAIN, &PanelState::PHASE_GAIN_STATE, 3, 1, 8, "  100%", kGreen, 30},
    {Control::PHASE_GAIN, &PanelState::PHASE_GAIN_STATE, 1, 2, 8, "   75%", kGreen, 31},
    {Control::PHASE_GAIN, &PanelState::PHASE_GAIN_STATE, 2, 3, 8, "     M", kRed, 32},
    {Control::PAL_SW, &PanelState::PAL_SW_STATE, 2, 1, 12, "  OFF", kGreen, 96},
    {Control::PAL_SW, &PanelState::PAL_SW_STATE, 1, 2, 12, "  ON", kRed, 95},
    {Control::AUDIO, &PanelState::AUDIO_STATE, 2, 1, 10, "     ON", kGreen, 50},
    {Control::AUDIO, &PanelState::AUDIO_STATE, 1, 2, 10, "    OFF", kGreen, 51},
    {Control::PPM_VU, &PanelState::PPM_VU_STATE, 2, 1, 11, "   PPM", std::nullopt, 52},
    {Control::PPM_VU, &PanelState::PPM_VU_STATE, 1, 2, 11, "     VU", std::nullopt, 53},
    // Values outside the cycle: 0 and anything above the top, the largest included, become 1.
    {Control::MIX, &PanelState::MIX_STATE, 0, 1, 4, " NORM", kGreen, 40},
    {Control::MIX, &PanelState::MIX_STATE, 7, 1, 4, " NORM", kGreen, 40},
    {Control::SYN, &PanelState::SYN_STATE, 32767, 1, 1, "  INT", kGreen, 90},
};

// Each row runs on a fresh Rig on port 2, so logs never carry over between rows. The expected log
// is built in a fixed order: an optional colour entry, then the text, then one exchange (port,
// settings, open, code, terminator 78, close), then the beep. For example, SYN at 3 wraps to 1,
// box 1 turns green and shows "  INT", and the exchange sends 90 then 78.
TEST(ModeControls, ClickShowsColourThenTextThenSendsCodeAndTerminator) {
    for (const ModeCase& c : kModeCases) {
        // Names the box and text so a failing row can be told apart from the others in the loop.
        SCOPED_TRACE(std::string("box ") + BoxName(c.box) + " text '" + c.text + "'");
        Rig rig;
        rig.panel.state.PORT_NUMBER = 2;
        // Presets the field through the member pointer; values 0, 7 and 32767 check that any value
        // outside the cycle wraps to state 1.
        rig.panel.state.*c.field = c.before;
        rig.panel.Click(c.control);

        EXPECT_EQ(rig.panel.state.*c.field, c.after);
        Log expected;
        // The colour is logged before the text, and only for rows that carry one.
        if (c.colour) {
            expected.push_back("colour " + BoxName(c.box) + " " + std::to_string(c.colour->r) +
                               "," + std::to_string(c.colour->g) + "," +
                               std::to_string(c.colour->b));
        }
        expected.push_back("text " + BoxName(c.box) + " '" + c.text + "'");
        // Every exchange opens the port with the fixed settings 9600,N,8,1 before any byte goes
        // out.
        for (std::string e : {"port 2", "settings 9600,N,8,1", "open"}) expected.push_back(e);
        expected.push_back("out " + std::to_string(c.code));
        // The terminator 78 follows the code inside the same open/close pair. The beep is expected
        // because a new Rig leaves the beep option checked.
        for (std::string e : {"out 78", "close", "beep"}) expected.push_back(e);
        EXPECT_EQ(rig.log, expected);
    }
}

// A press whose field then matches no state has no code: it sends nothing at all, never again
// whatever the last byte was (a level's value, or a prefix that would make the instrument take
// the next byte for a value).
TEST(ModeControls, NegativeFieldRisesByOneAndSendsNothing) {
    // Each value is preloaded into COMMAND_BYTE before the press. Because the log must stay empty
    // for every one of them, a stale byte is never sent when the new state has no code.
    for (uint8_t last : {uint8_t{128}, uint8_t{100}, uint8_t{141}}) {
        SCOPED_TRACE(int{last});
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        // -3 rises to -2, which matches no state. Unlike 0 or values above the top, it is not
        // wrapped to 1.
        rig.panel.state.MIX_STATE = -3;
        rig.panel.COMMAND_BYTE = last;
        rig.panel.Click(Control::MIX);
        EXPECT_EQ(rig.panel.state.MIX_STATE, -2);
        // An empty log means no box change, no port activity and no beep.
        EXPECT_TRUE(rig.log.empty());
    }
}

// -1 rises to 0, which is not a state, so nothing is shown or sent. Compare the 0 row in
// kModeCases: there, 0 is the value before the click and it wraps to 1.
TEST(ModeControls, InputSelectorSendsNothingWhenNoStateMatches) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.state.IN_AB_STATE = -1;
    rig.panel.Click(Control::IN_AB);
    EXPECT_EQ(rig.panel.state.IN_AB_STATE, 0);
    EXPECT_TRUE(rig.log.empty());
}

// Three presses starting from 1 visit 2, 3 and then wrap to 1, so the codes come out as 31, 32,
// 30, each followed by 78.
TEST(ModeControls, PhaseGainCyclesThroughItsCodes) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.state.PHASE_GAIN_STATE = 1;
    for (int i = 0; i < 3; ++i) rig.panel.Click(Control::PHASE_GAIN);
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{31, 78, 32, 78, 30, 78}));
}

// Sweep buttons do not cycle: each button writes its own fixed value into SWEEP_STATE and sends
// that same value as the code.
TEST(SweepButtons, EachSetsItsValueAsFieldAndCode) {
    const struct {
        Control control;
        int value;
        const char* text;
    } cases[] = {
        {Control::H, 1, "    H"},    {Control::V, 2, "    V"},  {Control::HMAG, 3, " HMAG"},
        {Control::VMAG, 4, " VMAG"}, {Control::H2, 5, "   2H"}, {Control::V2, 6, "   2V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        rig.panel.Click(c.control);
        EXPECT_EQ(rig.panel.state.SWEEP_STATE, c.value);
        // Box 7 holds the sweep text.
        EXPECT_EQ(rig.window.texts[7], c.text);
        // Sweep buttons change only the text, never the colour.
        EXPECT_TRUE(Entries(rig.log, "colour").empty());
        // For example, HMAG stores 3 and sends 3 then 78.
        EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{c.value, 78}));
    }
}

// The two format controls share box 3, and FORMAT_SELECT records which group is shown: 1 for
// top/bottom, 2 for waveform/vector. Pressing the control of the hidden group only switches to it
// and re-sends its kept state; the next press of the same control advances it.
TEST(FormatGroup, PressWhileOtherGroupShownSwitchesWithoutAdvancing) {
    Rig rig;
    PanelState& s = rig.panel.state;
    s.PORT_NUMBER = 1;
    s.FORMAT_SELECT = 1;
    s.WFM_VECT_STATE = 2;
    rig.panel.Click(Control::WFM_VECT);
    EXPECT_EQ(s.FORMAT_SELECT, 2);
    EXPECT_EQ(s.WFM_VECT_STATE, 2);
    // The switch shows and sends the kept VEC state (code 61) without advancing it. The second
    // press moves 2 to 3 (BOTH, 62).
    EXPECT_EQ(rig.window.texts[3], "  VEC");
    rig.panel.Click(Control::WFM_VECT);
    EXPECT_EQ(rig.window.texts[3], " BOTH");
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{61, 78, 62, 78}));

    rig.panel.Click(Control::TOP_BTM);  // switches back, top/bottom unchanged at 0: no text
    EXPECT_EQ(s.FORMAT_SELECT, 1);
    // A kept state of 0 matches no state, so this switch-back press sends no bytes; the byte list
    // below has nothing between 62 and 63.
    EXPECT_EQ(s.TOP_BTM_STATE, 0);
    rig.panel.Click(Control::TOP_BTM);
    // Once the group is shown, the press advances 0 to 1 and sends TOP (63).
    EXPECT_EQ(s.TOP_BTM_STATE, 1);
    EXPECT_EQ(rig.window.texts[3], "   TOP");
    rig.panel.Click(Control::TOP_BTM);
    EXPECT_EQ(rig.window.texts[3], "   BTM");
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{61, 78, 62, 78, 63, 78, 64, 78}));
}

// Starts from an all-zero state. COMMAND_BYTE holds a stale 17, which must not be sent by the
// press that only switches groups.
TEST(FormatGroup, FromAnEmptyRecord) {
    Rig rig;
    PanelState& s = rig.panel.state;
    s.PORT_NUMBER = 1;
    rig.panel.COMMAND_BYTE = 17;
    rig.panel.Click(Control::WFM_VECT);  // selects the group, shows and sends nothing
    EXPECT_EQ(s.FORMAT_SELECT, 2);
    EXPECT_EQ(s.WFM_VECT_STATE, 0);
    // texts is keyed by box, so a count of 0 shows that box 3 was never written.
    EXPECT_EQ(rig.window.texts.count(3), 0u);
    rig.panel.Click(Control::WFM_VECT);
    EXPECT_EQ(rig.window.texts[3], "  WFM");
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{60, 78}));

    // A second rig checks the other group from zero: with FORMAT_SELECT 0 there is no switch, so
    // the first press advances TOP_BTM straight to 1.
    Rig other;
    other.panel.state.PORT_NUMBER = 1;
    other.panel.Click(Control::TOP_BTM);  // FORMAT_SELECT 0 counts as the top/bottom group
    EXPECT_EQ(other.panel.state.FORMAT_SELECT, 0);
    EXPECT_EQ(other.panel.state.TOP_BTM_STATE, 1);
}

// With the waveform/vector group shown, a size press first switches back to top/bottom and
// re-sends its kept state (BTM, 64) in its own exchange, then advances HALF from 1 to 2 and sends
// 66 in a second exchange.
TEST(FormatGroup, SizeMakesTwoExchangesTopBottomFirst) {
    Rig rig;
    PanelState& s = rig.panel.state;
    s.PORT_NUMBER = 1;
    s.FORMAT_SELECT = 2;
    s.TOP_BTM_STATE = 2;
    s.HALF_STATE = 1;
    rig.panel.Click(Control::HALF);
    EXPECT_EQ(s.FORMAT_SELECT, 1);
    EXPECT_EQ(s.HALF_STATE, 2);
    EXPECT_EQ(rig.window.texts[3], "   BTM");
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{64, 78, 66, 78}));
    // Two "open" entries confirm two separate exchanges rather than four bytes in one.
    EXPECT_EQ(Entries(rig.log, "open").size(), 2u);
}

// With TOP_BTM_STATE at 0 there is nothing to re-send, so only the size exchange happens: HALF
// wraps from 2 to 1 and sends 65.
TEST(FormatGroup, SizeWithNoTopBottomStateMakesOnlyTheSizeExchange) {
    Rig rig;
    PanelState& s = rig.panel.state;
    s.PORT_NUMBER = 1;
    s.FORMAT_SELECT = 2;
    s.HALF_STATE = 2;
    rig.panel.Click(Control::HALF);
    EXPECT_EQ(s.FORMAT_SELECT, 1);
    EXPECT_EQ(s.HALF_STATE, 1);
    // A size press writes no text in this case, because the top/bottom state had nothing to show.
    EXPECT_TRUE(Entries(rig.log, "text").empty());
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{65, 78}));
}

// A control set to a state makes the exchange of the one press that lands on it (the box, the
// code, its terminator, the beep), and nothing at all when it is in that state already.
TEST(SetState, SendsThePressLandingOnTheStateOrNothing) {
    // One SetState call: the control, the target state, a start function that presets the fields,
    // the bytes expected on the line, and the box text expected afterwards.
    const struct {
        const char* what;
        Control control;
        int target;
        // A plain function pointer; the captureless lambdas in the rows convert to it.
        void (*start)(PanelState&);
        std::vector<int> bytes;
        const char* text;  // the box's text after, or null: nothing done
    } cases[] = {
        {"SYN 1 to 2", Control::SYN, 2, [](PanelState& s) { s.SYN_STATE = 1; }, {91, 78}, "  EXT"},
        {"SYN 2 to 1 (past the top)",
         Control::SYN,
         1,
         [](PanelState& s) { s.SYN_STATE = 2; },
         {90, 78},
         "  INT"},
        {"SYN at 3 already", Control::SYN, 3, [](PanelState& s) { s.SYN_STATE = 3; }, {}, nullptr},
        {"display to OFF",
         Control::ON_OFF_COM,
         1,
         [](PanelState& s) { s.ON_OFF_STATE = 2; },
         {71, 78},
         " OFF"},
        {"a damaged field to a state",
         Control::MIX,
         3,
         [](PanelState& s) { s.MIX_STATE = -4; },
         {42, 78},
         "  BLK"},
        {"sweep to HMAG",
         Control::H,
         3,
         [](PanelState& s) { s.SWEEP_STATE = 1; },
         {3, 78},
         " HMAG"},
        {"sweep at 2V already",
         Control::H,
         6,
         [](PanelState& s) { s.SWEEP_STATE = 6; },
         {},
         nullptr},
        {"WFM_VECT shown, WFM to BOTH",
         Control::WFM_VECT,
         3,
         [](PanelState& s) { s.FORMAT_SELECT = 2, s.WFM_VECT_STATE = 1; },
         {62, 78},
         " BOTH"},
        {"WFM_VECT not shown, VEC kept: the box switches back",
         Control::WFM_VECT,
         2,
         [](PanelState& s) { s.FORMAT_SELECT = 1, s.WFM_VECT_STATE = 2; },
         {61, 78},
         "  VEC"},
        {"WFM_VECT not shown, WFM to VEC",
         Control::WFM_VECT,
         2,
         [](PanelState& s) { s.FORMAT_SELECT = 1, s.WFM_VECT_STATE = 1; },
         {61, 78},
         "  VEC"},
        {"TOP_BTM shown at BTM already",
         Control::TOP_BTM,
         2,
         [](PanelState& s) { s.FORMAT_SELECT = 1, s.TOP_BTM_STATE = 2; },
         {},
         nullptr},
        {"TOP_BTM not shown, to TOP",
         Control::TOP_BTM,
         1,
         [](PanelState& s) { s.FORMAT_SELECT = 2, s.TOP_BTM_STATE = 2; },
         {63, 78},
         "   TOP"},
        {"size 1 to 2: top/bottom first, as the press",
         Control::HALF,
         2,
         [](PanelState& s) { s.FORMAT_SELECT = 2, s.TOP_BTM_STATE = 2, s.HALF_STATE = 1; },
         {64, 78, 66, 78},
         "   BTM"},
        {"size at 1 already",
         Control::HALF,
         1,
         [](PanelState& s) { s.HALF_STATE = 1; },
         {},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.panel.state.PORT_NUMBER = 1;
        c.start(rig.panel.state);
        // SetState is expected to behave like the one press that lands on the target, or to do
        // nothing when the control is already there.
        rig.panel.SetState(c.control, c.target);
        EXPECT_EQ(LineBytes(rig.log), c.bytes);
        if (c.text) {
            // Cycling controls find their box through their mode group. The group is null for H
            // and for the format controls, so the box then falls back to kSweepBox or kFormatBox.
            const ModeGroup* group = FindModeGroup(c.control);
            const StatusBox box = group                     ? group->box
                                  : c.control == Control::H ? kSweepBox
                                                            : kFormatBox;
            EXPECT_EQ(rig.window.texts[box], c.text);
            // Bytes always come in code/terminator pairs, so size / 2 counts the exchanges. The
            // size case sends 4 bytes and so expects 2 beeps.
            EXPECT_EQ(Entries(rig.log, "beep").size(), c.bytes.size() / 2);  // one per exchange
        } else {
            // A target already reached leaves the log completely empty: no box change, no bytes,
            // no beep.
            EXPECT_TRUE(rig.log.empty());
        }
    }
}

// Whatever the state, a set lands on its target, with the log of the press from the state
// before it; a set that cannot reach the line leaves the state as it was.
TEST(SetState, EveryStateOfEveryModeControlIsReached) {
    // Checks every pair of states in every group. The log from SetState must equal the log of a
    // single click that starts one step before the target.
    for (const ModeGroup& group : kModeGroups) {
        for (int from = 1; from <= group.count; ++from) {
            for (int to = 1; to <= group.count; ++to) {
                SCOPED_TRACE(std::string(NameOf(group.control).name) + " " + std::to_string(from) +
                             " -> " + std::to_string(to));
                // Two rigs on the same port, one driven by SetState and one by Click, so their
                // logs can be compared entry by entry.
                Rig set, pressed;
                set.panel.state.PORT_NUMBER = pressed.panel.state.PORT_NUMBER = 1;
                set.panel.state.*group.field = static_cast<int16_t>(from);
                set.panel.SetState(group.control, to);
                EXPECT_EQ(set.panel.state.*group.field, to);
                if (from == to) {
                    EXPECT_TRUE(set.log.empty());
                    continue;
                }
                // The predecessor in the cycle: to - 1, or count when the target is 1. For a group
                // of 3 with target 1, the click starts at 3 and wraps to 1.
                pressed.panel.state.*group.field =
                    static_cast<int16_t>(to > 1 ? to - 1 : group.count);
                pressed.panel.Click(group.control);
                EXPECT_EQ(set.log, pressed.log);
            }
        }
    }
    // When the port cannot be opened, nothing reaches the line, so SYN stays at 1 instead of
    // landing on 3.
    Rig failing;
    failing.panel.state.PORT_NUMBER = 1;
    failing.panel.state.SYN_STATE = 1;
    failing.port.fail_open = true;
    failing.panel.SetState(Control::SYN, 3);
    EXPECT_EQ(failing.panel.state.SYN_STATE, 1);
}

}  // namespace
}  // namespace telvis::test
