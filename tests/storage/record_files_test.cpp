// The record files on a real folder: byte images, missing and short files, failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "support/fakes.h"

namespace telvis::test {
namespace {

namespace fs = std::filesystem;

TEST(RecordFiles, SettingsRecordPutsEachFieldAtItsOffsetLittleEndian) {
    const struct {
        int16_t PanelState::*field;
        int offset;
    } layout[] = {
        {&PanelState::GRAT_LEVEL, 0},         {&PanelState::SHIFT_LEVEL, 2},
        {&PanelState::PHASE_LEVEL, 4},        {&PanelState::PORT_NUMBER, 6},
        {&PanelState::BEEP_STATE, 8},         {&PanelState::SYN_STATE, 10},
        {&PanelState::CALIB_STATE, 12},       {&PanelState::FORMAT_SELECT, 14},
        {&PanelState::WFM_VECT_STATE, 16},    {&PanelState::TOP_BTM_STATE, 18},
        {&PanelState::HALF_STATE, 20},        {&PanelState::MIX_STATE, 22},
        {&PanelState::FILTER_STATE, 24},      {&PanelState::VERT_GAIN_STATE, 26},
        {&PanelState::SWEEP_STATE, 28},       {&PanelState::PHASE_GAIN_STATE, 30},
        {&PanelState::PERSISTANCE_STATE, 32}, {&PanelState::PPM_VU_STATE, 34},
        {&PanelState::PAL_SW_STATE, 36},      {&PanelState::AUDIO_STATE, 38},
        {&PanelState::ON_OFF_STATE, 40},      {&PanelState::IN_AB_STATE, 42},
    };
    TempDir dir;
    RecordFiles files(dir.path());
    for (const auto& f : layout) {
        SCOPED_TRACE(f.offset);
        PanelState s;
        s.*f.field = -2;  // 0xFFFE: low byte first
        files.WriteRecord("TELVIS.ME1", s);
        std::vector<uint8_t> expected(44, 0);
        expected[f.offset] = 0xFE;
        expected[f.offset + 1] = 0xFF;
        EXPECT_EQ(ReadBytes(dir.path() / "TELVIS.ME1"), expected);

        PanelState back;
        files.ReadRecord("TELVIS.ME1", back);
        EXPECT_EQ(back, s);
    }
}

TEST(RecordFiles, NewFilesHaveExactlyTheirLayoutsSize) {
    TempDir dir;
    RecordFiles files(dir.path() / "not-yet");  // the folder is made on the first write
    PanelState s;
    s.SHIFT_LEVEL = 300;
    files.WriteRecord(kSettingsFile, s);
    files.WriteVert(300);
    files.WriteGains({254, 3});
    EXPECT_EQ(fs::file_size(dir.path() / "not-yet" / "TELVIS.SET"), 44u);
    EXPECT_EQ(ReadBytes(dir.path() / "not-yet" / "TELVIS.CAL"), (std::vector<uint8_t>{44, 1}));
    EXPECT_EQ(ReadBytes(dir.path() / "not-yet" / "TELVIS.AUD"),
              (std::vector<uint8_t>{254, 0, 3, 0}));
}

TEST(RecordFiles, SaveOverwritesFromTheStartAndKeepsTheTailOfALongerFile) {
    TempDir dir;
    std::vector<uint8_t> old(50, 0xAA);
    WriteBytes(dir.path() / "TELVIS.ME2", old);
    RecordFiles files(dir.path());
    files.WriteRecord("TELVIS.ME2", PanelState{});
    std::vector<uint8_t> expected = old;
    std::fill_n(expected.begin(), 44, 0);
    EXPECT_EQ(ReadBytes(dir.path() / "TELVIS.ME2"), expected);
}

TEST(RecordFiles, MissingOrShortFileLeavesTheFieldsBeyondItsEnd) {
    TempDir dir;
    RecordFiles files(dir.path());
    PanelState s = ExampleState();
    files.ReadRecord("TELVIS.ME5", s);
    EXPECT_EQ(s, ExampleState());
    EXPECT_FALSE(fs::exists(dir.path() / "TELVIS.ME5"));  // reading creates nothing

    WriteBytes(dir.path() / "TELVIS.ME5", {7, 0, 9, 0, 0x55});  // two fields and a half
    files.ReadRecord("TELVIS.ME5", s);
    EXPECT_EQ(s.GRAT_LEVEL, 7);
    EXPECT_EQ(s.SHIFT_LEVEL, 9);
    EXPECT_EQ(s.PHASE_LEVEL, ExampleState().PHASE_LEVEL);

    AudioGains g{5, 6};
    WriteBytes(dir.path() / "TELVIS.AUD", {9, 0});
    files.ReadGains(g);
    EXPECT_EQ(g, (AudioGains{9, 6}));
}

TEST(RecordFiles, FilesThatCannotBeUsedThrowNamingFileAndReason) {
    TempDir dir;
    fs::create_directory(dir.path() / "TELVIS.SET");  // a folder in the file's place
    WriteBytes(dir.path() / "blocker", {1});
    RecordFiles files(dir.path());
    RecordFiles under_a_file(dir.path() / "blocker");
    PanelState s;
    try {
        files.WriteRecord(kSettingsFile, s);
        FAIL() << "wrote into a folder";
    } catch (const StorageError& e) {
        EXPECT_EQ(e.file(), "TELVIS.SET");
        EXPECT_FALSE(e.reason().empty());
    }
    EXPECT_THROW(files.ReadRecord(kSettingsFile, s), StorageError);
    EXPECT_THROW(under_a_file.WriteGains({}), StorageError);
}

TEST(HelpText, EveryLineEndsInCrLf) {
    const struct {
        const char* name;
        std::string file;
        std::string text;
    } cases[] = {
        {"empty", "", ""},
        {"CR LF", "A\r\nB\r\n", "A\r\nB\r\n"},
        {"last line unended", "A\r\nB", "A\r\nB\r\n"},
        {"lone CR", "A\rB\r", "A\r\nB\r\n"},
        {"lone LF", "A\nB\n", "A\r\nB\r\n"},
        {"blank line kept", "A\n\nB", "A\r\n\r\nB\r\n"},
        {"markup stays text", "<b>x</b>\n", "<b>x</b>\r\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.path() / "TELVIS.HLP", std::vector<uint8_t>(c.file.begin(), c.file.end()));
        EXPECT_EQ(ReadHelpText(dir.path() / "TELVIS.HLP"), c.text);
    }
    EXPECT_EQ(ReadHelpText(dir.path() / "missing.HLP"), "");
}

}  // namespace
}  // namespace telvis::test
