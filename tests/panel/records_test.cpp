// What the panel does with the gains it knows per side, and with records that are damaged
// (cut short, or gains out of 0..254): on fakes for the line and a real temporary folder.
#include <gtest/gtest.h>

#include <functional>

#include "support/fakes.h"

namespace telvis::test {
namespace {

namespace fs = std::filesystem;

const std::vector<int> kExampleBytes = {100, 128, 110, 100, 120, 128, 133, 90, 94, 60, 40,
                                        74,  10,  20,  1,   70,  30,  97,  52, 96, 50, 78};

std::vector<int> Then(std::vector<int> first, const std::vector<int>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// A trim of one side, by a script's `gain` command or by the calibration window, is kept for
// that side alone: the other side is written as not set, and the next start-up sends the
// trimmed side and nothing for the other. A folder without a gains file and one whose gains
// file is empty (what opening it without writing leaves) both say that no gain was ever set.
TEST(OneSidedTrim, IsKeptForItsSideAloneAndSentAloneAtTheNextStart) {
    const struct Case {
        const char* name;
        bool empty_file;  // an empty TELVIS.AUD rather than none
        std::function<void(Rig&)> trim;
        std::vector<int> trim_bytes;
        std::vector<uint8_t> file;
        std::vector<int> next_start;
    } cases[] = {
        {"script, right, no file",
         false,
         [](Rig& r) { r.panel.SetGain(Side::RIGHT, 7); },
         {141, 4},
         {0x00, 0x80, 7, 0},
         {141, 4}},
        {"script, left, empty file",
         true,
         [](Rig& r) { r.panel.SetGain(Side::LEFT, 100); },
         {140, 50 + 128},
         {100, 0, 0x00, 0x80},
         {140, 50}},
        {"window, left, no file",
         false,
         [](Rig& r) {
             r.window.passes = 0;
             r.window.on_events = [&r](int pass) {
                 if (pass == 3) r.panel.Release();
             };
             r.panel.Press(Arrow::LEFT_AUD_UP);  // two steps: 1, then 2
             r.panel.CloseCalibration();
         },
         {140, 128, 140, 129, 78},
         {2, 0, 0x00, 0x80},
         {140, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.files.WriteRecord(kSettingsFile, ExampleState());
        if (c.empty_file) WriteBytes(rig.dir.path() / kGainsFile, {});
        rig.panel.StartUp();
        EXPECT_EQ(LineBytes(rig.log), kExampleBytes);
        EXPECT_TRUE(Entries(rig.log, "critical").empty());
        EXPECT_EQ(rig.panel.gains, kGainsNotSet);

        // A trim none of whose bytes left changes nothing and writes nothing.
        rig.raw.fail_open = true;
        rig.panel.SetGain(Side::LEFT, 30);
        rig.panel.CloseCalibration();
        rig.raw.fail_open = false;
        EXPECT_EQ(rig.panel.gains, kGainsNotSet);
        EXPECT_EQ(fs::exists(rig.dir.path() / kGainsFile), c.empty_file);
        if (c.empty_file) {
            EXPECT_EQ(fs::file_size(rig.dir.path() / kGainsFile), 0u);
        }

        rig.log.clear();
        c.trim(rig);
        EXPECT_EQ(LineBytes(rig.log), c.trim_bytes);
        EXPECT_TRUE(Entries(rig.log, "critical").empty());
        EXPECT_EQ(ReadBytes(rig.dir.path() / kGainsFile), c.file);

        Log log;
        FakeWindow window{log};
        FakePort port{log};
        FakeRaw raw{log};
        Panel next{window, port, raw, rig.files};
        window.on_events = [&next](int) { next.Tick(); };
        next.StartUp();
        EXPECT_EQ(LineBytes(log), Then(c.next_start, kExampleBytes));
        // Closing the window again keeps the file as it was read.
        next.CloseCalibration();
        EXPECT_EQ(ReadBytes(rig.dir.path() / kGainsFile), c.file);
    }
}

// A damaged record is reported at start-up as a FILE ERROR naming the file and why, its details
// the way out with the file's path; nothing of it reaches the line, and no writer puts anything
// in its place: neither a script's `gain`, nor closing the calibration window, nor closing the
// main window.
TEST(DamagedRecordAtStartUp, SendsNothingOfItIsReportedAndIsLeftAsItWas) {
    const struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* reason;
        std::vector<int> startup;
    } cases[] = {
        {kGainsFile, {3, 0}, "a short file: 2 of 4 bytes", kExampleBytes},
        {kGainsFile, {3, 0, 5}, "a short file: 3 of 4 bytes", kExampleBytes},
        {kGainsFile, {0xFF, 0xFF, 5, 0}, "gains out of 0..254: left -1", kExampleBytes},
        {kGainsFile, {5, 0, 0x00, 0x7F}, "gains out of 0..254: right 32512", kExampleBytes},
        {kGainsFile, {0x00, 0x02, 0, 0}, "gains out of 0..254: left 512", kExampleBytes},
        // The setup is not known: nothing goes, not even the gains of a good gains file.
        {kSettingsFile, {100}, "a short file: 1 of 44 bytes", {}},
        {kSettingsFile, {100, 0, 128, 0, 100, 0, 1, 0, 1, 0}, "a short file: 10 of 44 bytes", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.reason);
        Rig rig;
        rig.files.WriteRecord(kSettingsFile, ExampleState());
        rig.files.WriteGains({100, 7});
        WriteBytes(rig.dir.path() / c.file, c.bytes);
        const std::string folder = rig.dir.path().string();

        rig.panel.StartUp();
        EXPECT_EQ(Entries(rig.log, "critical"),
                  Log{std::string("critical FILE ERROR|CAN'T READ THE FILE ") + c.file + "\n" +
                      c.reason + "\nIN THE FOLDER " + folder});
        const std::string way_out = "The panel leaves " + (rig.dir.path() / c.file).string() +
                                    " as it is and never writes over it: remove or restore the "
                                    "file to start afresh.";
        EXPECT_EQ(rig.window.details, std::vector<std::string>{way_out});
        EXPECT_EQ(LineBytes(rig.log), c.startup);
        if (std::string(c.file) == kGainsFile) {
            EXPECT_EQ(rig.panel.gains, kGainsNotSet);
        } else {
            EXPECT_TRUE(rig.window.texts.empty());
        }

        rig.log.clear();
        rig.panel.SetGain(Side::RIGHT, 9);
        rig.panel.KeepRecords();  // kept current meanwhile: silently not this one
        rig.panel.CloseCalibration();
        rig.panel.ShutDown();
        // The trim itself reaches the line: it is the operator's, not the record's.
        EXPECT_EQ(LineBytes(rig.log), (std::vector<int>{141, 4, 78, 78, 78}));
        const std::string left_as_it_was = std::string("critical FILE ERROR|THE FILE ") + c.file +
                                           " WAS LEFT AS IT WAS:\nIT COULD NOT BE READ AT "
                                           "START-UP\nIN THE FOLDER " +
                                           folder;
        const size_t writers = std::string(c.file) == kGainsFile ? 2 : 1;
        EXPECT_EQ(Entries(rig.log, "critical"), Log(writers, left_as_it_was));
        EXPECT_EQ(rig.window.details, std::vector<std::string>(1 + writers, way_out));
        EXPECT_EQ(ReadBytes(rig.dir.path() / c.file), c.bytes);
    }
}

// A memory or vertical position file cut short is reported and sends nothing; the panel stays
// as it was.
TEST(DamagedRecordRecalled, SendsNothingAndLeavesThePanelAsItWas) {
    const struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* reason;
        std::function<void(Panel&)> recall;
    } cases[] = {
        {"TELVIS.ME2",
         {7, 0, 9, 0, 0x55},
         "a short file: 5 of 44 bytes",
         [](Panel& p) { p.RecallMemory(2); }},
        {"TELVIS.ME2", std::vector<uint8_t>(43, 2), "a short file: 43 of 44 bytes",
         [](Panel& p) { p.RecallMemory(2); }},
        {"TELVIS.CAL",
         {9},
         "a short file: 1 of 2 bytes",
         [](Panel& p) { p.Click(Control::RECALL_VERT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.reason);
        Rig rig;
        rig.panel.state = ExampleState();
        WriteBytes(rig.dir.path() / c.file, c.bytes);
        c.recall(rig.panel);
        EXPECT_EQ(Entries(rig.log, "critical"),
                  Log{std::string("critical FILE ERROR|CAN'T READ THE FILE ") + c.file + "\n" +
                      c.reason + "\nIN THE FOLDER " + rig.dir.path().string()});
        EXPECT_TRUE(LineBytes(rig.log).empty());
        EXPECT_EQ(rig.panel.state, ExampleState());
        EXPECT_EQ(ReadBytes(rig.dir.path() / c.file), c.bytes);
    }
}

}  // namespace
}  // namespace telvis::test
