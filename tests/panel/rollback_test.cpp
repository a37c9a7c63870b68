// An operation that sent nothing changes nothing: on a port whose device is absent, every
// control leaves the state, the boxes and the check marks as the instrument was last told,
// with the usual beep and message. Once a byte has left, the state follows the bytes.
#include <gtest/gtest.h>

#include "link/port_map.h"
#include "link/posix/posix_port.h"
#include "support/fakes.h"

namespace telvis::test {
namespace {

// What the operator can see of the panel, and what shut-down would save.
struct Seen {
    PanelState state;
    AudioGains gains;
    std::vector<std::string> texts;
    std::vector<Colour> colours;
    std::vector<bool> checks;
    bool operator==(const Seen&) const = default;
};

// The example panel, shown as after its start-up, on ports that cannot be opened.
struct DeadPortRig {
    DeadPortRig() {
        for (int n = 1; n <= 4; ++n) map.SetDevice(n, (dir.path() / "absent").string());
        panel.state = ExampleState();
        panel.gains = {10, 20};
        panel.ShowAll();
        log.clear();
    }
    Seen See() const {
        Seen seen{panel.state, panel.gains, {}, {}, {}};
        for (StatusBox box = 1; box <= 14; ++box) {
            seen.texts.push_back(window.BoxText(box));
            seen.colours.push_back(window.BoxColour(box));
        }
        for (int n = 0; n <= 4; ++n) {
            seen.checks.push_back(window.Checked(n == 0 ? MenuItem::BEEPCOM : PortItem(n)));
        }
        return seen;
    }
    Log log;
    TempDir dir;
    FakeWindow window{log};
    PortMap map;
    std::shared_ptr<NetSession> session = std::make_shared<NetSession>();
    PosixPortControl port{map, session};
    PosixRawDevice raw{map, session};
    RecordFiles files{dir.path()};
    Panel panel{window, port, raw, files};
};

void HoldOneStep(Panel& panel, FakeWindow& window, Arrow arrow) {
    window.on_events = [&panel](int pass) {
        if (pass == 2) panel.Release();
    };
    panel.Press(arrow);
}

TEST(NothingSent, LeavesThePanelAsTheInstrumentWasLastTold) {
    struct Case {
        const char* name;
        std::function<void(DeadPortRig&)> act;
        size_t reports;
    };
    const Case cases[] = {
        {"mode click", [](DeadPortRig& r) { r.panel.Click(Control::SYN); }, 1},
        {"sweep click", [](DeadPortRig& r) { r.panel.Click(Control::VMAG); }, 1},
        {"format group, other group shown", [](DeadPortRig& r) { r.panel.Click(Control::TOP_BTM); },
         1},
        {"format group, size", [](DeadPortRig& r) { r.panel.Click(Control::HALF); }, 2},
        {"phase recall", [](DeadPortRig& r) { r.panel.Click(Control::RECALL_PHASE); }, 1},
        {"stored vertical position",
         [](DeadPortRig& r) {
             r.files.WriteVert(7);
             r.panel.Click(Control::RECALL_VERT);
         },
         1},
        {"memory recall onto another port",
         [](DeadPortRig& r) {
             PanelState memory = StarterState();
             memory.PORT_NUMBER = 2;
             memory.BEEP_STATE = 0;
             memory.SYN_STATE = 3;
             r.files.WriteRecord(MemoryFile(3), memory);
             r.panel.RecallMemory(3);
         },
         1},
        {"level step", [](DeadPortRig& r) { HoldOneStep(r.panel, r.window, Arrow::PHASE_CW_COM); },
         0},
        {"gain step", [](DeadPortRig& r) { HoldOneStep(r.panel, r.window, Arrow::LEFT_AUD_UP); },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeadPortRig rig;
        const Seen before = rig.See();
        c.act(rig);
        EXPECT_EQ(rig.See(), before);
        EXPECT_FALSE(Entries(rig.log, "beep").empty());
        EXPECT_EQ(Entries(rig.log, "critical").size(), c.reports);
    }
}

TEST(NothingSent, OnceAByteLeftTheStateFollowsTheBytes) {
    Rig rig;
    rig.panel.state = ExampleState();
    rig.port.fail_output_at = 1;  // the code leaves, its terminator fails
    rig.panel.Click(Control::SYN);
    EXPECT_EQ(rig.panel.state.SYN_STATE, ExampleState().SYN_STATE + 1);
    EXPECT_EQ(rig.window.BoxText(1), "  EXT");
    EXPECT_EQ(Entries(rig.log, "critical").size(), 1u);
}

}  // namespace
}  // namespace telvis::test
