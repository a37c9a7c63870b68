// A device nobody chose gets nothing: every way a byte could leave for a port whose device was
// never chosen sends nothing, changes nothing, and says so once with the offer to choose one.
#include <gtest/gtest.h>

#include <functional>

#include "support/fakes.h"

namespace telvis::test {
namespace {

const char* const kNoDevice =
    "no-device NO DEVICE CHOSEN|COM2 has no device yet: nothing was sent.\n"
    "Choose the instrument's device in\nOPTIONS > SERIAL DEVICES...";

// The panel shown as the full-state transmission shows it, on COM2 with no device chosen.
void ShownOnCom2(Rig& rig) {
    rig.panel.state = ExampleState();
    rig.panel.state.PORT_NUMBER = 2;
    rig.port.unchosen = {2};
    rig.panel.ShowAll();
    rig.log.clear();
}

TEST(NoDeviceChosen, AnOperatorActionSendsNothingChangesNothingAndSaysSoOnce) {
    struct Case {
        const char* name;
        std::function<void(Panel&)> act;
    } cases[] = {
        {"a mode click", [](Panel& p) { p.Click(Control::SYN); }},
        {"SIZE, two exchanges", [](Panel& p) { p.Click(Control::HALF); }},
        {"the phase reset", [](Panel& p) { p.Click(Control::RECALL_PHASE); }},
        {"a sweep button", [](Panel& p) { p.Click(Control::V2); }},
        {"a held arrow", [](Panel& p) { p.Press(Arrow::GRAT_UP_COM); }},
        {"a key's step", [](Panel& p) { p.Tap(Arrow::PHASE_CW_COM); }},
        {"a calibration arrow", [](Panel& p) { p.Tap(Arrow::LEFT_AUD_UP); }},
        {"a script's level", [](Panel& p) { p.SetLevel(Level::SHIFT, 20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ShownOnCom2(rig);
        const PanelState before = rig.panel.state;
        const auto texts = rig.window.texts;
        const auto colours = rig.window.colours;
        std::vector<Failure> told;
        rig.panel.on_failure = [&](const Failure& f) { told.push_back(f); };
        c.act(rig.panel);
        EXPECT_TRUE(LineBytes(rig.log).empty());
        EXPECT_EQ(Entries(rig.log, "no-device"), Log{kNoDevice});
        EXPECT_TRUE(Entries(rig.log, "critical").empty());
        EXPECT_EQ(Entries(rig.log, "beep").size(), 1u);
        EXPECT_TRUE(rig.panel.state == before);
        EXPECT_EQ(rig.window.texts, texts);
        EXPECT_EQ(rig.window.colours, colours);
        EXPECT_FALSE(rig.panel.HELD_FLAG);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].reason, "COM2 has no device yet");  // what a script is told
    }
}

TEST(NoDeviceChosen, ARecalledMemoryOnSuchAPortIsUndoneAndThePortItIsOnIsSaid) {
    Rig rig;
    PanelState memory = ExampleState();
    memory.PORT_NUMBER = 2;
    memory.SYN_STATE = 2;
    rig.files.WriteRecord(MemoryFile(4), memory);
    rig.panel.state = ExampleState();  // on COM1, whose device was chosen
    rig.port.unchosen = {2};
    rig.panel.RecallMemory(4);
    EXPECT_TRUE(LineBytes(rig.log).empty());
    EXPECT_EQ(Entries(rig.log, "no-device"), Log{kNoDevice});
    EXPECT_TRUE(rig.panel.state == ExampleState());
}

TEST(NoDeviceChosen, ClosingSavesThePanelAndSendsNoClosingBytes) {
    Rig rig;
    ShownOnCom2(rig);
    rig.panel.ShutDown();
    rig.panel.CloseCalibration();
    EXPECT_TRUE(LineBytes(rig.log).empty());
    EXPECT_TRUE(Entries(rig.log, "no-device").empty());
    EXPECT_TRUE(Entries(rig.log, "critical").empty());
    PanelState saved;
    rig.files.ReadRecord(kSettingsFile, saved);
    EXPECT_TRUE(saved == rig.panel.state);
}

TEST(NoDeviceChosen, TheStartUpAsksForTheRecordsPortAndSendsOnlyOnceOneIsChosen) {
    struct Case {
        const char* name;
        bool asked;   // a question can be put (a window is there)
        bool chosen;  // the operator chose a device
    } cases[] = {
        {"nobody to ask (headless)", false, false},
        {"the operator cancelled", true, false},
        {"the operator chose one", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        PanelState record = ExampleState();
        record.PORT_NUMBER = 3;
        rig.files.WriteRecord(kSettingsFile, record);
        rig.files.WriteGains(AudioGains{3, 5});
        rig.port.unchosen = {3};
        std::vector<int> asked_for;
        if (c.asked) {
            rig.panel.choose_device = [&](int port) {
                asked_for.push_back(port);
                EXPECT_TRUE(LineBytes(rig.log).empty());  // asked before anything is sent
                if (c.chosen) rig.port.unchosen.clear();
                return c.chosen;
            };
        }
        rig.panel.StartUp();
        EXPECT_EQ(asked_for, c.asked ? std::vector<int>{3} : std::vector<int>{});
        EXPECT_TRUE(Entries(rig.log, "critical").empty());
        EXPECT_TRUE(Entries(rig.log, "no-device").empty());
        EXPECT_EQ(rig.window.BoxText(1), "  INT");  // the record shown either way
        if (c.chosen) {
            const std::vector<int> line = LineBytes(rig.log);
            ASSERT_EQ(line.size(), 4u + 22u);
            EXPECT_EQ(std::vector<int>(line.begin(), line.begin() + 4),
                      (std::vector<int>{140, 2, 141, 2}));
        } else {
            EXPECT_TRUE(LineBytes(rig.log).empty());
        }
    }
}

// A start-up that sent nothing for want of a device is owed, and runs once the port in use has
// one, whichever way: the gains, then the whole state (of the recalled memory, for a recall).
// A port chosen that has no device either runs nothing; once run, it is owed no more.
TEST(NoDeviceChosen, TheStartUpSkippedRunsOnceThePortInUseHasADevice) {
    PanelState memory = ExampleState();
    memory.PORT_NUMBER = 2;
    memory.SYN_STATE = 2;
    struct Case {
        const char* name;
        std::function<void(Rig&)> act;
        int sync;  // the sync byte of what is sent; 0: nothing is sent
    } cases[] = {
        {"a device chosen for COM3",
         [](Rig& r) {
             r.port.unchosen.erase(3);
             r.panel.StartIfOwed();
         },
         90},
        {"COM2 chosen, which has a device", [](Rig& r) { r.panel.ChoosePort(2); }, 90},
        {"a memory on COM2 recalled", [](Rig& r) { r.panel.RecallMemory(4); }, 91},
        {"COM4 chosen, which has none", [](Rig& r) { r.panel.ChoosePort(4); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        PanelState record = ExampleState();
        record.PORT_NUMBER = 3;
        rig.files.WriteRecord(kSettingsFile, record);
        rig.files.WriteRecord(MemoryFile(4), memory);
        rig.files.WriteGains(AudioGains{3, kGainNotSet});
        rig.port.unchosen = {3, 4};
        rig.panel.StartUp();
        EXPECT_TRUE(LineBytes(rig.log).empty());
        rig.log.clear();
        c.act(rig);
        std::vector<int> expected;
        if (c.sync != 0) {
            expected = {140, 2,  100, 128, 110, 100, 120, 128, 133, c.sync, 94, 60,
                        40,  74, 10,  20,  1,   70,  30,  97,  52,  96,     50, 78};
        }
        EXPECT_EQ(LineBytes(rig.log), expected);
        rig.panel.ChoosePort(2);  // owed no more (or, from COM4, owed to COM2 now)
        rig.log.clear();
        rig.panel.ChoosePort(2);
        EXPECT_TRUE(LineBytes(rig.log).empty());
    }
}

}  // namespace
}  // namespace telvis::test
