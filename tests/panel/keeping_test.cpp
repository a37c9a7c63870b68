// The records kept current between start-up and shut-down: when they are written (a change
// settled, never during an operation, never twice within a second), and what is written (only
// what changed, never over a record that could not be read, a failure said once).
#include <gtest/gtest.h>

#include "panel/keeping_times.h"
#include "support/fakes.h"

namespace telvis::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = KeepingTimes::Clock;

TEST(KeepingTimes, WritesOnceAChangeHasSettledNeverDuringAnOperationNorTwiceASecond) {
    const Clock::time_point t0{};
    const struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> changes;  // after t0
        std::chrono::milliseconds looked;                // when it is looked at
        bool busy;
        std::optional<std::chrono::milliseconds> wait;  // nothing: written now
    } cases[] = {
        {"a change, not settled yet", {0ms}, 1000ms, false, 500ms},
        {"a change, settled", {0ms}, 1500ms, false, std::nullopt},
        {"a change, settled, during an operation", {0ms}, 1500ms, true, 250ms},
        {"a later change starts the settling again", {0ms, 1000ms}, 1500ms, false, 1000ms},
        {"an operator who never pauses: 5 s after the first",
         {0ms, 1400ms, 2800ms, 4200ms},
         5000ms,
         false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepingTimes times;
        EXPECT_FALSE(times.Owed());
        for (auto at : c.changes) times.Changed(t0 + 10s + at);
        const auto wait = times.Wait(t0 + 10s + c.looked, c.busy);
        EXPECT_EQ(wait, c.wait);
        times.Kept(t0 + 10s + c.looked);
        EXPECT_FALSE(times.Owed());
    }
    // Written at 10 s, changed again right away: the next write waits for the gap, then the
    // settling.
    KeepingTimes times;
    times.Changed(t0);
    times.Kept(t0 + 10s);
    times.Changed(t0 + 10s);
    EXPECT_EQ(times.Wait(t0 + 10s + 100ms, false), 1400ms);
    times.Kept(t0 + 11s + 500ms);
    times.Changed(t0 + 11s + 600ms);
    EXPECT_EQ(times.Wait(t0 + 11s + 600ms, false), 1500ms);
}

// What differs from the folder is written, and nothing when nothing does; a write that fails is
// said once, not at every change, until one succeeds again.
TEST(KeepRecords, WritesWhatChangedAndSaysAFailureOnce) {
    Rig rig;
    rig.files.WriteRecord(kSettingsFile, ExampleState());
    rig.files.WriteGains({100, 7});
    rig.panel.StartUp();
    EXPECT_FALSE(rig.panel.RecordsOwed());

    rig.panel.Click(Control::SYN);
    rig.panel.SetLevel(Level::GRAT, 200);
    EXPECT_TRUE(rig.panel.RecordsOwed());
    const auto gains_written = fs::last_write_time(rig.dir.path() / kGainsFile);
    rig.panel.KeepRecords();
    EXPECT_FALSE(rig.panel.RecordsOwed());
    PanelState on_disk;
    rig.files.ReadRecord(kSettingsFile, on_disk);
    EXPECT_EQ(on_disk, rig.panel.state);
    EXPECT_EQ(fs::last_write_time(rig.dir.path() / kGainsFile), gains_written);  // unchanged

    // The settings record's place taken by a folder: every write of it fails.
    fs::remove(rig.dir.path() / kSettingsFile);
    fs::create_directories(rig.dir.path() / kSettingsFile / "in-the-way");
    rig.log.clear();
    for (int i = 0; i < 3; ++i) {
        rig.panel.SetLevel(Level::GRAT, 10 + i);
        rig.panel.KeepRecords();
        EXPECT_TRUE(rig.panel.RecordsOwed());
    }
    const Log criticals = Entries(rig.log, "critical");
    ASSERT_EQ(criticals.size(), 1u);
    EXPECT_NE(criticals[0].find("CAN'T WRITE THE FILE TELVIS.SET"), std::string::npos);

    fs::remove_all(rig.dir.path() / kSettingsFile);
    rig.panel.KeepRecords();
    EXPECT_FALSE(rig.panel.RecordsOwed());
    rig.files.ReadRecord(kSettingsFile, on_disk);
    EXPECT_EQ(on_disk, rig.panel.state);
}

}  // namespace
}  // namespace telvis::test
