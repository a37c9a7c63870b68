// The panel driving the real serial layer on a pseudo-terminal: what its operations put on the
// line, how often a hold opens the device, and how each failure reaches its failure path.
#include <gtest/gtest.h>

#include <fstream>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "panel/panel.h"
#include "support/counting_raw.h"
#include "support/fakes.h"
#include "support/pty.h"

namespace telvis {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Entries;
using test::Log;
using test::Pty;

constexpr int kPort = 2;

// A panel whose COM2 is a pseudo-terminal. Every event pass ticks the pacing timer.
struct PtyRig {
    PtyRig() {
        map.SetDevice(kPort, pty.slave_path());
        panel.state.PORT_NUMBER = kPort;
        window.on_events = [this](int pass) {
            if (on_events) on_events(pass);
            panel.Tick();
        };
    }
    Pty pty;
    PortMap map;
    Log log;
    test::FakeWindow window{log};
    std::shared_ptr<NetSession> session = std::make_shared<NetSession>();
    PosixPortControl port{map, session};
    CountingRaw raw{map, session};
    test::TempDir dir;
    RecordFiles files{dir.path()};
    Panel panel{window, port, raw, files};
    std::function<void(int pass)> on_events;
};

const Bytes kValueBytes = {0, 10, 13, 17, 19, 78, 255};

TEST(PanelOnPty, SendersPutValueBytesOnTheLineUnchanged) {
    PtyRig rig;
    for (uint8_t b : kValueBytes) {
        SCOPED_TRACE(int(b));
        rig.panel.COMMAND_BYTE = b;
        rig.panel.SendCommand();
        EXPECT_EQ(rig.pty.Read(2), (Bytes{b, 78}));
        rig.panel.COMMAND_BYTE = b;
        rig.panel.SendRawByte(RawMode::Reporting);
        EXPECT_EQ(rig.pty.Read(1), Bytes{b});
        EXPECT_FALSE(rig.port.PortOpen());
        EXPECT_FALSE(rig.raw.IsOpen());
    }
    EXPECT_TRUE(rig.pty.ReadUntilQuiet().empty());
    EXPECT_TRUE(Entries(rig.log, "critical").empty());
}

TEST(PanelOnPty, TransmitAllPutsTheWholeStateOnTheLine) {
    struct Case {
        int16_t grat, shift, phase;
    };
    for (const Case c : {Case{128, 100, 128}, Case{10, 13, 78}, Case{0, 17, 19}}) {
        SCOPED_TRACE(std::to_string(c.grat) + " " + std::to_string(c.shift) + " " +
                     std::to_string(c.phase));
        PtyRig rig;
        rig.panel.state = test::ExampleState();
        rig.panel.state.PORT_NUMBER = kPort;
        rig.panel.state.GRAT_LEVEL = c.grat;
        rig.panel.state.SHIFT_LEVEL = c.shift;
        rig.panel.state.PHASE_LEVEL = c.phase;
        rig.panel.TransmitAll();
        const Bytes want = {100, uint8_t(c.grat),
                            110, uint8_t(c.shift),
                            120, uint8_t(c.phase),
                            133, 90,
                            94,  60,
                            40,  74,
                            10,  20,
                            1,   70,
                            30,  97,
                            52,  96,
                            50,  78};
        EXPECT_EQ(rig.pty.Read(want.size()), want);
        EXPECT_TRUE(rig.pty.ReadUntilQuiet().empty());
        EXPECT_FALSE(rig.port.PortOpen());
    }
}

TEST(PanelOnPty, AHoldOpensTheDeviceOnceAndClosesItAtTheEnd) {
    for (int steps : {1, 5, 60}) {
        SCOPED_TRACE(steps);
        PtyRig rig;
        rig.panel.state.GRAT_LEVEL = 7;  // the values pass 10, 13, 17 and 19 on the way up
        rig.on_events = [&](int pass) {
            if (pass > steps) rig.panel.Release();
        };
        rig.panel.Press(Arrow::GRAT_UP_COM);
        Bytes want;
        for (int i = 1; i <= steps; ++i) {
            want.push_back(100);
            want.push_back(uint8_t(std::min(7 + i, 255)));
        }
        EXPECT_EQ(rig.pty.Read(want.size()), want);
        EXPECT_EQ(rig.raw.opens, 1);
        EXPECT_FALSE(rig.raw.IsOpen());
    }
}

// A script's or a page's level and gain go as a hold's step does: prefix and value on one
// opening, so a line that throws the prefix away at a closing cannot take the value alone.
TEST(PanelOnPty, ALevelOrGainSetAtOnceGoesOnOneOpening) {
    PtyRig rig;
    rig.panel.state.IN_AB_STATE = 2;
    rig.panel.SetLevel(Level::GRAT, 200);
    EXPECT_EQ(rig.raw.opens, 1);
    rig.panel.SetGain(Side::RIGHT, 100);
    EXPECT_EQ(rig.raw.opens, 2);
    EXPECT_EQ(rig.pty.Read(4), (Bytes{100, 200, 141, 50}));
    EXPECT_FALSE(rig.raw.IsOpen());
}

// The real raw device, failing one chosen write as a line that stopped taking bytes would.
class FailingRaw : public CountingRaw {
public:
    using CountingRaw::CountingRaw;
    void Write(uint8_t byte) override {
        if (writes == fail_at) {
            ++writes;
            throw LinkError("write timed out", LinkError::Kind::TimedOut);
        }
        CountingRaw::Write(byte);
    }
    int fail_at = -1;
};

// A value whose prefix drained onto a line is owed to that device, whichever port reaches it
// next, and to no other: once the port it was owed through is pointed at another device (the
// SERIAL DEVICES dialog, or any other change of the mapping), the value is dropped and the other
// device gets nothing of it. The first device, reached again, is no longer known to be the line
// that waits: it gets 78, right whether it waits for a value or a command, and the whole pair.
TEST(PanelOnPty, AnOwedValueBelongsToTheDeviceAndIsDroppedWhenItsPortPointsElsewhere) {
    enum class Change { None, Elsewhere, ElsewhereAndBack, SameDeviceOtherPort };
    struct Case {
        const char* name;
        Change change;
        Bytes a, b;  // what each device receives after the failed value
    } cases[] = {
        {"the same device: the value first", Change::None, {51, 100, 52}, {}},
        {"COM2 now the other device: nothing owed there", Change::Elsewhere, {}, {100, 52}},
        {"pointed away and back: 78 and the pair",
         Change::ElsewhereAndBack,
         {78, 100, 51, 100, 52},
         {}},
        {"COM3 on the same device pays it", Change::SameDeviceOtherPort, {51, 100, 52}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty a, b;
        PortMap map;
        map.SetDevice(kPort, a.slave_path());
        map.SetDevice(3, a.slave_path());
        Log log;
        test::FakeWindow window{log};
        const auto session = std::make_shared<NetSession>();
        PosixPortControl port{map, session};
        FailingRaw raw{map, session};
        test::TempDir dir;
        RecordFiles files{dir.path()};
        Panel panel{window, port, raw, files};
        panel.state.PORT_NUMBER = kPort;
        panel.state.GRAT_LEVEL = 50;
        raw.fail_at = 1;
        panel.Tap(Arrow::GRAT_UP_COM);
        ASSERT_EQ(a.Read(1), Bytes{100});
        ASSERT_EQ(panel.state.GRAT_LEVEL, 51);
        switch (c.change) {
            case Change::None:
                break;
            case Change::Elsewhere:
                map.SetDevice(kPort, b.slave_path());
                break;
            case Change::ElsewhereAndBack:
                map.SetDevice(kPort, b.slave_path());
                map.SetDevice(kPort, a.slave_path());
                break;
            case Change::SameDeviceOtherPort:
                panel.state.PORT_NUMBER = 3;
                break;
        }
        panel.Tap(Arrow::GRAT_UP_COM);
        EXPECT_EQ(a.ReadUntilQuiet(), c.a);
        EXPECT_EQ(b.ReadUntilQuiet(), c.b);
        EXPECT_EQ(panel.state.GRAT_LEVEL, 52);
    }
}

// CI runs as root, which TIOCEXCL does not stop: the panel's own claim must.
TEST(PanelOnPty, ARawSendWhileTheTransmissionHoldsThePortTakesItsFailurePath) {
    PtyRig rig;
    rig.panel.state = test::ExampleState();
    rig.panel.state.PORT_NUMBER = kPort;
    bool held_after = true;
    rig.on_events = [&](int pass) {
        if (pass != 1) return;
        const uint8_t saved = rig.panel.COMMAND_BYTE;
        rig.panel.COMMAND_BYTE = 91;
        rig.panel.HELD_FLAG = true;
        rig.panel.SendRawByte(RawMode::Reporting);
        held_after = rig.panel.HELD_FLAG;
        rig.panel.COMMAND_BYTE = saved;
    };
    rig.panel.TransmitAll();
    EXPECT_EQ(rig.pty.Read(22).size(), 22u);
    EXPECT_TRUE(rig.pty.ReadUntilQuiet().empty()) << "the raw byte got onto the line";
    EXPECT_FALSE(held_after);
    EXPECT_EQ(Entries(rig.log, "critical"),
              Log{"critical THE PROGRAM CAN'T OPEN SERIAL PORT|"
                  "Use the 'Options Bar' to select the port\nyou have connected to the "
                  "TELVIS.\nAlso connect the CTS to the RTS pin\nand connect the DTR to the DSR "
                  "pin\non the serial port connector"});
}

TEST(PanelOnPty, DevicesThatCannotBeOpenedTakeEachSendersFailurePath) {
    struct Sender {
        const char* name;
        std::function<void(Panel&)> run;
        const char* title;
    };
    const Sender senders[] = {
        {"SendCommand", [](Panel& p) { p.SendCommand(); }, "SERIAL PORT ERROR"},
        {"SendRawByte", [](Panel& p) { p.SendRawByte(RawMode::Reporting); },
         "THE PROGRAM CAN'T OPEN SERIAL PORT"},
        {"TransmitAll", [](Panel& p) { p.TransmitAll(); }, "CAN'T OPEN THE RECALLED SERIAL PORT"},
    };
    for (const char* device : {"absent", "plain-file"}) {
        for (const Sender& s : senders) {
            SCOPED_TRACE(std::string(s.name) + " on " + device);
            PtyRig rig;
            std::ofstream(rig.dir.path() / "plain-file") << "not a tty";
            rig.map.SetDevice(kPort, (rig.dir.path() / device).string());
            rig.panel.state.PORT_NUMBER = kPort;
            s.run(rig.panel);
            const Log criticals = Entries(rig.log, "critical");
            ASSERT_EQ(criticals.size(), 1u);
            EXPECT_EQ(criticals[0].rfind(std::string("critical ") + s.title + "|", 0), 0u)
                << criticals[0];
            EXPECT_FALSE(Entries(rig.log, "beep").empty());
            // The reason travels with the report, below its unchanged text.
            ASSERT_EQ(rig.window.details.size(), 1u);
            const std::string& detail = rig.window.details[0];
            EXPECT_EQ(
                detail.rfind(
                    "Port: COM2\nDevice: " + (rig.dir.path() / device).string() + "\nReason: ", 0),
                0u)
                << detail;
            EXPECT_NE(detail.find(std::string(device) == "absent" ? "No such file or directory"
                                                                  : "is not a serial device"),
                      std::string::npos)
                << detail;
            EXPECT_FALSE(rig.port.PortOpen());
            EXPECT_FALSE(rig.raw.IsOpen());
        }
    }
}

TEST(PanelOnPty, AFarEndThatGoesAwayMidHoldEndsTheHold) {
    PtyRig rig;
    rig.panel.state.GRAT_LEVEL = 50;
    int last_pass = 0;
    rig.on_events = [&](int pass) {
        last_pass = pass;
        if (pass == 3) rig.pty.CloseMaster();  // the adapter is pulled out
        if (pass > 1000) rig.panel.Release();  // only if the hold failed to end by itself
    };
    rig.panel.Press(Arrow::GRAT_UP_COM);
    // Step 3 fails; the loop's next pass of events sees the hold ended.
    EXPECT_EQ(last_pass, 4) << "the hold went on after the line had gone";
    EXPECT_FALSE(rig.panel.HELD_FLAG);
    EXPECT_FALSE(rig.raw.IsOpen());
    EXPECT_FALSE(Entries(rig.log, "beep").empty());
    EXPECT_TRUE(Entries(rig.log, "critical").empty());  // the main window's arrows are quiet

    rig.panel.SendCommand();  // and the next exchange reports the line as gone
    EXPECT_EQ(Entries(rig.log, "critical").size(), 1u);
}

}  // namespace
}  // namespace telvis
