// The two senders, port choice and the beep option, with their failure reports.
#include <gtest/gtest.h>

#include "support/fakes.h"

namespace telvis::test {
namespace {

// The whole critical log entry expected from every SendCommand failure below, whatever its cause.
const char* const kSerialPortError =
    "critical SERIAL PORT ERROR|CAN'T OPEN THE SERIAL PORT !\nUSE OPTIONS TO SELECT THE PORT\n"
    "YOU MUST LINK THE RTS & CTS PINS\nAND ALSO LINK THE DTR & DSR PINS\nSEE YOUR COMPUTER "
    "HANDBOOK ";
// The critical entry expected from a SendRawByte failure, and only in RawMode::Reporting.
const char* const kRawPortError =
    "critical THE PROGRAM CAN'T OPEN SERIAL PORT|Use the 'Options Bar' to select the port\n"
    "you have connected to the TELVIS.\nAlso connect the CTS to the RTS pin\n"
    "and connect the DTR to the DSR pin\non the serial port connector";

// COMMAND_BYTE is itself 78 here, so the byte and the terminator show up as two identical "out 78"
// entries.
TEST(SendCommand, OneExchangeOfTheByteAndTerminatorThenBeepsWhenChecked) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 3;
    rig.panel.COMMAND_BYTE = 78;
    rig.panel.SendCommand();
    EXPECT_EQ(rig.log,
              (Log{"port 3", "settings 9600,N,8,1", "open", "out 78", "out 78", "close", "beep"}));

    // The log is cleared again after SetChecked, so anything that call logs is not mistaken for
    // output of the next send.
    rig.log.clear();
    rig.window.SetChecked(MenuItem::BEEPCOM, false);
    rig.log.clear();
    rig.panel.SendCommand();
    // With the beep option unchecked, a successful exchange does not beep.
    EXPECT_TRUE(Entries(rig.log, "beep").empty());
}

// Three causes of failure: a rejected port number (0), an open that fails, and a failing second
// output (the terminator). Each must beep exactly once even with the option off, log the serial
// port error, end with the port closed, and leave HELD_FLAG as it was.
TEST(SendCommand, FailureBeepsReportsAndLeavesTheControlClosed) {
    struct Case {
        const char* name;
        int port;
        bool fail_open;
        int fail_output_at;
    } cases[] = {
        {"port number the control rejects", 0, false, -1},
        {"port that cannot be opened", 1, true, -1},
        {"terminator that cannot be written", 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.window.SetChecked(MenuItem::BEEPCOM, false);  // the failure beeps regardless
        rig.panel.state.PORT_NUMBER = static_cast<int16_t>(c.port);
        rig.port.fail_open = c.fail_open;
        rig.port.fail_output_at = c.fail_output_at;
        rig.panel.HELD_FLAG = true;
        rig.panel.COMMAND_BYTE = 91;
        rig.panel.SendCommand();
        EXPECT_EQ(Entries(rig.log, "beep").size(), 1u);
        EXPECT_EQ(Entries(rig.log, "critical"), Log{kSerialPortError});
        // The port is closed even when the failure happens after it opened.
        EXPECT_FALSE(rig.port.PortOpen());
        // SendCommand does not touch HELD_FLAG; contrast SendRawByte, which clears it on failure.
        EXPECT_TRUE(rig.panel.HELD_FLAG);
    }
}

// After the terminator fails in the first call, the second call sends both 90 and 78 with no
// report.
TEST(SendCommand, OneFailureDoesNotMakeTheNextExchangeFail) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.port.fail_output_at = 1;
    rig.panel.COMMAND_BYTE = 90;
    rig.panel.SendCommand();
    rig.log.clear();
    rig.panel.SendCommand();
    EXPECT_TRUE(Entries(rig.log, "critical").empty());
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{90, 78}));
}

// A raw write is only open, the byte and close: there is no settings line, no terminator and no
// beep, even though the beep option is checked by default.
TEST(SendRawByte, WritesTheByteAloneOpeningAndClosingTheDeviceSilently) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 2;
    rig.panel.COMMAND_BYTE = 10;
    rig.panel.SendRawByte(RawMode::Quiet);
    EXPECT_EQ(rig.log, (Log{"raw-open 2", "raw 10", "raw-close"}));
}

// Covers both modes on port 0 and port 1. Every failure beeps once and clears HELD_FLAG, and only
// Reporting mode logs the error.
TEST(SendRawByte, FailureBeepsEndsTheHoldAndReportsOnlyInReportingMode) {
    for (RawMode mode : {RawMode::Quiet, RawMode::Reporting}) {
        for (int port : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "reporting " << (mode == RawMode::Reporting) << " port " << port);
            Rig rig;
            rig.window.SetChecked(MenuItem::BEEPCOM, false);
            rig.panel.state.PORT_NUMBER = static_cast<int16_t>(port);
            // Index 0 makes the first write fail.
            rig.raw.fail_write_at = 0;  // port 1 opens and then fails to write
            rig.panel.HELD_FLAG = true;
            rig.panel.SendRawByte(mode);
            EXPECT_EQ(Entries(rig.log, "beep").size(), 1u);
            EXPECT_EQ(Entries(rig.log, "critical"),
                      mode == RawMode::Reporting ? Log{kRawPortError} : Log{});
            EXPECT_FALSE(rig.raw.IsOpen());
            EXPECT_FALSE(rig.panel.HELD_FLAG);
        }
    }
}

// Choosing a port stores its number and leaves exactly one of the four port items checked. It
// beeps only while the beep option is checked, and it never touches the line.
TEST(PortSelection, LeavesOneCheckSetsTheNumberAndSendsNothing) {
    Rig rig;
    rig.panel.ChoosePort(3);
    EXPECT_EQ(rig.panel.state.PORT_NUMBER, 3);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(rig.window.Checked(PortItem(n)), n == 3) << n;
    EXPECT_TRUE(LineBytes(rig.log).empty());
    EXPECT_EQ(Entries(rig.log, "beep").size(), 1u);

    rig.window.SetChecked(MenuItem::BEEPCOM, false);
    rig.log.clear();
    rig.panel.ChoosePort(1);
    EXPECT_TRUE(Entries(rig.log, "beep").empty());
}

// BEEP_STATE starts at 7, so the test shows that the stored value becomes 0 or 1 from the check
// mark, not from its old value.
TEST(BeepToggle, StoredStateFollowsTheCheckMark) {
    Rig rig;
    rig.panel.state.BEEP_STATE = 7;
    rig.panel.ToggleBeep();
    EXPECT_FALSE(rig.window.Checked(MenuItem::BEEPCOM));
    EXPECT_EQ(rig.panel.state.BEEP_STATE, 0);
    rig.panel.ToggleBeep();
    EXPECT_TRUE(rig.window.Checked(MenuItem::BEEPCOM));
    EXPECT_EQ(rig.panel.state.BEEP_STATE, 1);
}

// With the beep option off, both recall buttons still beep after their exchanges (codes 133 and
// 123). The phase recall also sets PHASE_LEVEL to 128.
TEST(SingleShots, RecallButtonsBeepAfterTheExchangeWhateverTheOption) {
    Rig rig;
    rig.window.SetChecked(MenuItem::BEEPCOM, false);
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.state.PHASE_LEVEL = 7;
    rig.log.clear();
    rig.panel.Click(Control::RECALL_HORZ);
    rig.panel.Click(Control::RECALL_PHASE);
    EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{133, 78, 123, 78}));
    EXPECT_EQ(Entries(rig.log, "beep").size(), 2u);
    EXPECT_EQ(rig.panel.state.PHASE_LEVEL, 128);
}

// With a failed open, the level stays at 7. Two beeps are expected: one from the failure and one
// from the recall itself, and the recall's beep comes last.
TEST(SingleShots, PhaseRecallThatSentNothingLeavesTheLevel) {
    Rig rig;
    rig.panel.state.PORT_NUMBER = 1;
    rig.panel.state.PHASE_LEVEL = 7;
    rig.port.fail_open = true;
    rig.panel.Click(Control::RECALL_PHASE);
    EXPECT_EQ(rig.panel.state.PHASE_LEVEL, 7);
    EXPECT_EQ(Entries(rig.log, "critical"), Log{kSerialPortError});
    EXPECT_EQ(rig.log.back(), "beep");
    EXPECT_EQ(Entries(rig.log, "beep").size(), 2u);
}

}  // namespace
}  // namespace telvis::test
