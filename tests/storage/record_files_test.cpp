// The record files on a real folder: byte images, missing and short files, failures.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <utility>

#include "support/fakes.h"

namespace telvis::test {
namespace {

namespace fs = std::filesystem;

// Each entry pairs a PanelState member pointer with the byte offset of its 16-bit value in the
// record. The 22 fields of two bytes each give the 44-byte image checked below.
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
        // A fresh PanelState each pass leaves every field but the one under test at its default,
        // and the expected image requires that default to be written as zero bytes.
        PanelState s;
        s.*f.field = -2;  // 0xFFFE: low byte first
        // The same file is written on every pass. Each image covers all 44 bytes, so nothing from
        // the previous pass survives to spoil the comparison.
        files.WriteRecord("TELVIS.ME1", s);
        std::vector<uint8_t> expected(44, 0);
        // For example, the PORT_NUMBER entry (offset 6) expects bytes 6 and 7 to be FE and FF and
        // the other 42 bytes to be zero.
        expected[f.offset] = 0xFE;
        expected[f.offset + 1] = 0xFF;
        EXPECT_EQ(ReadBytes(dir.path() / "TELVIS.ME1"), expected);

        PanelState back;
        // Reading the image back must give an equal PanelState, so ReadRecord uses the same
        // offsets and byte order as WriteRecord.
        files.ReadRecord("TELVIS.ME1", back);
        EXPECT_EQ(back, s);
    }
}

TEST(RecordFiles, NewFilesHaveExactlyTheirLayoutsSize) {
    TempDir dir;
    RecordFiles files(dir.path() / "not-yet");  // the folder is made on the first write
    PanelState s;
    // 300 is 0x012C; its low byte 0x2C (44) comes first, which the TELVIS.CAL image below shows
    // for the same number.
    s.SHIFT_LEVEL = 300;
    files.WriteRecord(kSettingsFile, s);
    files.WriteVert(300);
    files.WriteGains({254, 3});
    EXPECT_EQ(fs::file_size(dir.path() / "not-yet" / "TELVIS.SET"), 44u);
    // The vert value 300 is stored as the two bytes 44, 1. The gains 254 and 3 are stored as two
    // little-endian 16-bit numbers, four bytes in all. Each file is exactly its layout's size.
    EXPECT_EQ(ReadBytes(dir.path() / "not-yet" / "TELVIS.CAL"), (std::vector<uint8_t>{44, 1}));
    EXPECT_EQ(ReadBytes(dir.path() / "not-yet" / "TELVIS.AUD"),
              (std::vector<uint8_t>{254, 0, 3, 0}));
}

TEST(RecordFiles, SaveOverwritesFromTheStartAndKeepsTheTailOfALongerFile) {
    TempDir dir;
    // A 50-byte old file, six bytes longer than a record.
    std::vector<uint8_t> old(50, 0xAA);
    WriteBytes(dir.path() / "TELVIS.ME2", old);
    RecordFiles files(dir.path());
    files.WriteRecord("TELVIS.ME2", PanelState{});
    std::vector<uint8_t> expected = old;
    // Only the first 44 bytes become the zeros of a default record. Bytes 44 to 49 keep 0xAA, so a
    // save neither truncates nor recreates the file.
    std::fill_n(expected.begin(), 44, 0);
    EXPECT_EQ(ReadBytes(dir.path() / "TELVIS.ME2"), expected);
}

// A missing or empty file holds no record; a shorter one is damaged. Either way the fields
// keep their values, and reading creates nothing.
TEST(RecordFiles, MissingOrEmptyFileHoldsNoRecordAndAShortOneIsDamaged) {
    TempDir dir;
    RecordFiles files(dir.path());
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;  // none: no file at all
        bool exists;
        const char* reason;  // of the failure, "" when the read succeeds
    } cases[] = {
        {"TELVIS.ME5", {}, false, ""},
        {"TELVIS.ME5", {}, true, ""},
        {"TELVIS.ME5", {7, 0, 9, 0, 0x55}, true, "a short file: 5 of 44 bytes"},
        {"TELVIS.SET", std::vector<uint8_t>(43, 1), true, "a short file: 43 of 44 bytes"},
        {"TELVIS.CAL", {}, true, ""},
        {"TELVIS.CAL", {9}, true, "a short file: 1 of 2 bytes"},
        {"TELVIS.AUD", {}, false, ""},
        {"TELVIS.AUD", {}, true, ""},
        {"TELVIS.AUD", {9, 0}, true, "a short file: 2 of 4 bytes"},
        {"TELVIS.AUD", {9, 0, 1}, true, "a short file: 3 of 4 bytes"},
    };
    // The cases cover no file, an empty file, and files shorter than their layout. For a short
    // file the reason says how many of the needed bytes were there: 5 of 44, 1 of 2, 3 of 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.bytes.size()) + " bytes" +
                     (c.exists ? "" : " (none)"));
        // The same names recur across cases, so each case first removes what the last one left. It
        // then makes the file only when the case says it exists.
        fs::remove(dir.path() / c.file);
        if (c.exists) WriteBytes(dir.path() / c.file, c.bytes);
        // The outputs start at known values, so the checks after the try can tell whether a read
        // touched them.
        PanelState s = ExampleState();
        int16_t vert = 77;
        AudioGains g{5, 6};
        try {
            const std::string file = c.file;
            // The cases name files literally, so this dispatch relies on kVertFile and kGainsFile
            // being TELVIS.CAL and TELVIS.AUD, the files that WriteVert and WriteGains fill in the
            // tests above.
            if (file == kVertFile) {
                files.ReadVert(vert);
            } else if (file == kGainsFile) {
                files.ReadGains(g);
            } else {
                // ReadRecord returns false when the file holds no record. On a short file it
                // throws before the expectation is checked, and the catch handles it.
                EXPECT_FALSE(files.ReadRecord(file, s));
            }
            // Reached only when nothing was thrown, which only the cases with an empty reason
            // allow.
            EXPECT_STREQ(c.reason, "");
        } catch (const StorageError& e) {
            EXPECT_EQ(e.file(), c.file);
            EXPECT_EQ(e.reason(), c.reason);
        }
        // Whether the read found nothing or threw, the settings and the vert value must be exactly
        // as they were before it.
        EXPECT_EQ(s, ExampleState());
        EXPECT_EQ(vert, 77);
        // No gains file, or an empty one, says that no gain was ever set.
        const bool no_gains = std::string(c.file) == kGainsFile && c.bytes.empty();
        EXPECT_EQ(g, no_gains ? kGainsNotSet : (AudioGains{5, 6}));
        // Reading must never create a file: one exists afterwards only where the case wrote it.
        EXPECT_EQ(fs::exists(dir.path() / c.file), c.exists);
    }
}

// Each side of the gains file holds 0..254 or the mark of a gain nobody set; any other number
// makes the record damaged, and reading it changes nothing.
TEST(RecordFiles, GainsOutOfRangeAreADamagedRecordAndTheUnsetMarkIsKeptPerSide) {
    TempDir dir;
    RecordFiles files(dir.path());
    // The unset mark on one side and a real gain on the other must round-trip unchanged, so each
    // side is judged on its own.
    files.WriteGains({kGainNotSet, 7});
    EXPECT_EQ(ReadBytes(dir.path() / kGainsFile), (std::vector<uint8_t>{0x00, 0x80, 7, 0}));
    AudioGains g;
    files.ReadGains(g);
    EXPECT_EQ(g, (AudioGains{kGainNotSet, 7}));

    // Accepted values are 0 to 254 and the mark. 255 is rejected, as are negatives, even -32767
    // (bytes 01 80), which lies right beside the mark's bytes. The reason names each bad side with
    // its value, e.g. FE FF 2C 01 gives left -2, right 300.
    const struct {
        std::vector<uint8_t> bytes;
        AudioGains read;     // when whole
        const char* reason;  // of the failure, "" when whole
    } cases[] = {
        {{0, 0, 254, 0}, {0, 254}, ""},
        {{254, 0, 0x00, 0x80}, {254, kGainNotSet}, ""},
        {{0xFF, 0xFF, 5, 0}, {}, "gains out of 0..254: left -1"},
        {{5, 0, 0x00, 0x7F}, {}, "gains out of 0..254: right 32512"},
        {{255, 0, 0, 0}, {}, "gains out of 0..254: left 255"},
        {{0xFE, 0xFF, 0x2C, 0x01}, {}, "gains out of 0..254: left -2, right 300"},
        {{0x01, 0x80, 0, 0}, {}, "gains out of 0..254: left -32767"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        WriteBytes(dir.path() / kGainsFile, c.bytes);
        // Starting from {3, 4}, a failed read must leave both sides untouched, not just the bad
        // one.
        AudioGains read{3, 4};
        try {
            files.ReadGains(read);
            EXPECT_STREQ(c.reason, "");
            EXPECT_EQ(read, c.read);
        } catch (const StorageError& e) {
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(read, (AudioGains{3, 4}));
        }
    }
}

TEST(RecordFiles, FilesThatCannotBeUsedThrowNamingFileAndReason) {
    TempDir dir;
    // A folder stands where TELVIS.SET belongs, so neither writing the record nor reading it can
    // succeed.
    fs::create_directory(dir.path() / "TELVIS.SET");  // a folder in the file's place
    WriteBytes(dir.path() / "blocker", {1});
    RecordFiles files(dir.path());
    // under_a_file's folder is a regular file, so no file can be made inside it.
    RecordFiles under_a_file(dir.path() / "blocker");
    PanelState s;
    try {
        files.WriteRecord(kSettingsFile, s);
        FAIL() << "wrote into a folder";
    } catch (const StorageError& e) {
        // The error names the record by its file name alone, not by the full path.
        EXPECT_EQ(e.file(), "TELVIS.SET");
        EXPECT_FALSE(e.reason().empty());
    }
    // A missing file reads as no record, but a folder in the file's place throws.
    EXPECT_THROW(files.ReadRecord(kSettingsFile, s), StorageError);
    EXPECT_THROW(under_a_file.WriteGains({}), StorageError);
}

// Everything in the folder but the names given, e.g. a temporary file left behind.
std::vector<std::string> Others(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The result follows the directory's iteration order, which is unspecified, so callers
        // compare it only against an empty list.
        if (std::find(names.begin(), names.end(), name) == names.end()) others.push_back(name);
    }
    return others;
}

TEST(RecordFiles, AnythingButARegularFileFailsAtOnceAndIsLeftAsItWas) {
    TempDir dir;
    const fs::path folder = dir.path();
    // Opening a FIFO that has no peer blocks, so the test would hang if an operation opened these
    // before checking what they are.
    ASSERT_EQ(::mkfifo((folder / "TELVIS.SET").c_str(), 0600), 0);  // nobody writes or reads it
    ASSERT_EQ(::mkfifo((folder / "TELVIS.CAL").c_str(), 0600), 0);
    // A read through this link would meet endless zero bytes. The link to /dev/null at TELVIS.ME2
    // would swallow a write without a trace.
    fs::create_symlink("/dev/zero", folder / "TELVIS.AUD");
    fs::create_directory(folder / "TELVIS.ME1");
    fs::create_symlink("/dev/null", folder / "TELVIS.ME2");
    RecordFiles files(folder);
    const struct {
        const char* file;
        std::function<void()> operation;
    } cases[] = {
        {"TELVIS.SET",
         [&] {
             PanelState s;
             files.ReadRecord(kSettingsFile, s);
         }},
        {"TELVIS.SET", [&] { files.WriteRecord(kSettingsFile, PanelState{}); }},
        {"TELVIS.CAL",
         [&] {
             int16_t v = 0;
             files.ReadVert(v);
         }},
        {"TELVIS.CAL", [&] { files.WriteVert(1); }},
        {"TELVIS.AUD",
         [&] {
             AudioGains g;
             files.ReadGains(g);
         }},
        {"TELVIS.AUD", [&] { files.WriteGains({}); }},
        {"TELVIS.ME1",
         [&] {
             PanelState s;
             files.ReadRecord("TELVIS.ME1", s);
         }},
        {"TELVIS.ME2", [&] { files.WriteRecord("TELVIS.ME2", PanelState{}); }},
        {"help text: a named pipe", [&] { ReadHelpText(folder / "TELVIS.SET"); }},
        {"help text: /dev/zero", [&] { ReadHelpText(folder / "TELVIS.AUD"); }},
    };
    // Each operation must throw at once. ADD_FAILURE, unlike FAIL, lets the remaining cases still
    // run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            c.operation();
            ADD_FAILURE() << "no failure";
        } catch (const StorageError& e) {
            // A record is never opened through a link; the help text may be one.
            const bool link =
                std::string(c.file) == "TELVIS.AUD" || std::string(c.file) == "TELVIS.ME2";
            // The help-text cases carry descriptive labels, not these names, so they expect "not a
            // regular file". The help text is read through the link and finds a pipe or a
            // character device there.
            EXPECT_EQ(e.reason(),
                      link ? "a symbolic link, which a record may not be" : "not a regular file");
        }
    }
    // Each special file is still present and of its kind. is_character_file follows the link, so
    // TELVIS.ME2 still leads to /dev/null and was not replaced by a file.
    EXPECT_TRUE(fs::is_fifo(folder / "TELVIS.SET"));
    EXPECT_TRUE(fs::is_symlink(folder / "TELVIS.AUD"));
    EXPECT_TRUE(fs::is_character_file(folder / "TELVIS.ME2"));
    // No temporary or replacement file was left in the folder.
    EXPECT_EQ(
        Others(folder, {"TELVIS.SET", "TELVIS.CAL", "TELVIS.AUD", "TELVIS.ME1", "TELVIS.ME2"}),
        std::vector<std::string>{});
}

// A record is never read or written through a symbolic link, whatever it points at (a file of
// the user's, a file only root may read, nothing): the link is a damaged record, reported at
// once, and it and its file stay as they were.
TEST(RecordFiles, ALinkInARecordsPlaceIsDamagedAndLeftAsItWas) {
    TempDir dir;
    fs::create_directory(dir.path() / "kept");
    const std::vector<uint8_t> old(50, 0xAA);
    WriteBytes(dir.path() / "kept" / "mem2.bin", old);
    ::chmod((dir.path() / "kept" / "mem2.bin").c_str(), 0600);
    fs::create_symlink("kept/mem2.bin", dir.path() / "TELVIS.ME2");  // relative, as users make them
    fs::create_symlink(dir.path() / "kept" / "new.bin", dir.path() / "TELVIS.SET");  // to nothing
    RecordFiles files(dir.path());
    for (const char* file : {"TELVIS.ME2", "TELVIS.SET"}) {
        SCOPED_TRACE(file);
        // Has reports a link as present, even one that leads nowhere, and Empty reports it as not
        // empty. A caller therefore goes on to read it and meets the damaged-record error instead
        // of treating the record as absent.
        EXPECT_TRUE(files.Has(file));
        EXPECT_FALSE(files.Empty(file));
        PanelState read = ExampleState();
        try {
            files.ReadRecord(file, read);
            ADD_FAILURE() << "read through the link";
        } catch (const StorageError& e) {
            EXPECT_EQ(e.reason(), "a symbolic link, which a record may not be");
        }
        // The failed read leaves every field as it was.
        EXPECT_EQ(read, ExampleState());
        // A write through the link throws as well, and the link itself stays a link; it is not
        // replaced by a regular file.
        EXPECT_THROW(files.WriteRecord(file, PanelState{}), StorageError);
        EXPECT_TRUE(fs::is_symlink(dir.path() / file));
    }
    // The linked-to file keeps its bytes, and no new.bin was made through the dangling link.
    EXPECT_EQ(ReadBytes(dir.path() / "kept" / "mem2.bin"), old);
    EXPECT_EQ(Others(dir.path() / "kept", {"mem2.bin"}), std::vector<std::string>{});
    EXPECT_EQ(Others(dir.path(), {"kept", "TELVIS.ME2", "TELVIS.SET"}), std::vector<std::string>{});
}

// A sparse old file of 1 GiB with a byte at its very end: a save writes the record over its
// start, and the rest (holes included) stays as it was, taking no more room on the disk.
void MakeSparse(const fs::path& path, off_t size) {
    // Opening without app truncates, so this first makes a one-byte file. resize_file then extends
    // it to size-1 bytes with a hole, and the append puts 'Z' at offset size-1. The result is
    // exactly size bytes, and the byte before the last reads as zero.
    std::ofstream(path, std::ios::binary).put('\0');
    fs::resize_file(path, static_cast<uintmax_t>(size - 1));
    std::ofstream(path, std::ios::binary | std::ios::app).put('Z');
}

off_t Allocated(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // st_blocks counts 512-byte units whatever the file system's block size, so this is the room
    // the file really takes on the disk.
    return info.st_blocks * 512;
}

TEST(RecordFiles, AHugeSparseOldRecordIsSavedInPlaceAtTheCostOfASmallOne) {
    TempDir dir;
    const off_t gib = off_t(1) << 30;
    const fs::path path = dir.path() / "TELVIS.ME1";
    MakeSparse(path, gib);
    ::chmod(path.c_str(), 0640);
    RecordFiles files(dir.path());
    // The 0640 mode set just above lets the test see afterwards whether the save kept the same
    // file or made a new one.
    files.WriteRecord("TELVIS.ME1", ExampleState());

    EXPECT_EQ(fs::file_size(path), uintmax_t(gib));
    // Saving through a copy would allocate the full gigabyte. Less than 1 MiB means only the
    // blocks at the record and at the last byte hold room.
    EXPECT_LT(Allocated(path), off_t(1) << 20) << "the holes were filled";
    PanelState back;
    files.ReadRecord("TELVIS.ME1", back);
    EXPECT_EQ(back, ExampleState());
    std::ifstream in(path, std::ios::binary);
    // The byte before the last is still a hole and the last is still 'Z', so the save touched only
    // the record at the start.
    in.seekg(gib - 2);
    EXPECT_EQ(in.get(), 0);
    EXPECT_EQ(in.get(), 'Z');
    // The 0640 mode survives, another sign that the save wrote into the same file instead of
    // replacing it.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Others(dir.path(), {"TELVIS.ME1"}), std::vector<std::string>{});
}

// A folder whose writes really fail: a small tmpfs filled to the last byte where the test may
// mount one (root), and everywhere a file size limit, under which a write past it fails.
class FailingWrites : public ::testing::Test {
protected:
    // std::exchange clears each flag as it is read. A second call, such as the framework's after
    // the test's own explicit call, therefore restores and unmounts nothing twice.
    void TearDown() override {
        if (std::exchange(limited_, false)) {
            ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
            std::signal(SIGXFSZ, SIG_DFL);
        }
        // MNT_DETACH unmounts even while something still uses the mount, so the TempDir can then
        // remove its folder.
        if (std::exchange(mounted_, false)) ::umount2(mounted_folder_.c_str(), MNT_DETACH);
    }

    // A tmpfs over `folder` with the old files already in it, then filled; false if it cannot.
    bool FillDisk(const fs::path& folder,
                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& old) {
        // Mounting needs privileges. Without them this returns false before anything is changed.
        if (::mount("telvis-test", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
        mounted_ = true;
        mounted_folder_ = folder;
        // The old files go in before the filler, so they exist with their full contents on the
        // full disk.
        for (const auto& [name, bytes] : old) WriteBytes(folder / name, bytes);
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::vector<char> block(4096, 'x');
        // Writes 4 KiB blocks until the stream fails, which leaves the 64 KiB tmpfs with no free
        // room.
        while (filler.write(block.data(), static_cast<long>(block.size()))) {
        }
        return true;
    }

    void LimitFileSize(const std::vector<std::pair<fs::path, std::vector<uint8_t>>>& old) {
        // The old files are written before the limit drops, since afterwards they could not grow
        // past one byte.
        for (const auto& [path, bytes] : old) WriteBytes(path, bytes);
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
        rlimit small = saved_limit_;
        // Only the soft limit drops, to one byte, so any write that would take a file past its
        // first byte fails. Keeping the hard limit lets TearDown raise the soft one back without
        // privileges.
        small.rlim_cur = 1;
        limited_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        ASSERT_TRUE(limited_);
    }

private:
    // mounted_ and mounted_folder_ tell TearDown what to unmount; limited_ and saved_limit_ tell
    // it what to restore.
    bool mounted_ = false;
    fs::path mounted_folder_;
    bool limited_ = false;
    rlimit saved_limit_{};
};

TEST_F(FailingWrites, AFailedWriteLeavesTheOldFileAsItWasOrNoFile) {
    std::vector<uint8_t> old_record(44, 7);
    // The 45th byte checks that a failed save does not cut off the tail either.
    old_record.push_back(9);  // a tail
    const std::vector<uint8_t> old_vert = {5, 0};
    // names lists the entries, besides the two old files, that may rightly be in the folder, such
    // as the filler.
    auto check = [&](const fs::path& folder, std::vector<std::string> names) {
        RecordFiles files(folder);
        EXPECT_THROW(files.WriteRecord("TELVIS.ME1", ExampleState()), StorageError);
        EXPECT_THROW(files.WriteVert(300), StorageError);
        EXPECT_THROW(files.WriteGains({1, 2}), StorageError);  // there was none
        EXPECT_EQ(ReadBytes(folder / "TELVIS.ME1"), old_record);
        EXPECT_EQ(ReadBytes(folder / "TELVIS.CAL"), old_vert);
        // The gains file did not exist before and must not be left behind, not even half written.
        EXPECT_FALSE(fs::exists(folder / "TELVIS.AUD"));
        names.push_back("TELVIS.ME1");
        names.push_back("TELVIS.CAL");
        EXPECT_EQ(Others(folder, names), std::vector<std::string>{});  // no temporary left
    };
    {
        SCOPED_TRACE("full disk");
        TempDir dir;
        if (FillDisk(dir.path(), {{"TELVIS.ME1", old_record}, {"TELVIS.CAL", old_vert}})) {
            check(dir.path(), {"filler"});
            // Called here so the tmpfs is unmounted before the TempDir at the end of this block
            // removes the folder. The fixture's later call then does nothing.
            TearDown();
        } else {
            // A note rather than GTEST_SKIP, since the file size limit case below still runs.
            std::printf("  (no tmpfs can be mounted here: the full disk case is left out)\n");
        }
    }
    {
        SCOPED_TRACE("file size limit");
        TempDir dir;
        // The limit stays in force until TearDown at the end of the test.
        LimitFileSize(
            {{dir.path() / "TELVIS.ME1", old_record}, {dir.path() / "TELVIS.CAL", old_vert}});
        check(dir.path(), {});
    }
}

TEST_F(FailingWrites, AFullDiskFailsASaveInPlaceBeforeTheRecordChanges) {
    TempDir dir;
    // The old file is all hole: its first block needs room the full disk does not have.
    if (!FillDisk(dir.path(), {{"TELVIS.ME1", {}}})) GTEST_SKIP() << "no tmpfs can be mounted here";
    // The tmpfs allocates nothing for the gigabyte resize, so the file is one large hole while the
    // disk stays full.
    fs::resize_file(dir.path() / "TELVIS.ME1", uintmax_t(1) << 30);
    RecordFiles files(dir.path());
    // The save needs a block for the record. It must fail and throw before any byte of the record
    // changes.
    EXPECT_THROW(files.WriteRecord("TELVIS.ME1", ExampleState()), StorageError);
    PanelState back;
    // The file keeps its full length, so it is not a short file. Being all hole, it reads as
    // zeros.
    files.ReadRecord("TELVIS.ME1", back);
    PanelState zeros;
    // kRecordOrder lists the record's fields, so zeroing each one gives the state that an all-zero
    // record reads as.
    for (auto field : kRecordOrder) zeros.*field = 0;
    EXPECT_EQ(back, zeros);
}

TEST(HelpText, AnyFileGivesABoundedTextWithShortLines) {
    TempDir dir;
    const fs::path path = dir.path() / "TELVIS.HLP";
    {
        std::ofstream out(path, std::ios::binary);
        // A title line, a line of 2500 'a's, and then 3 MiB of 'b's with no line end.
        out << "title\n" << std::string(2500, 'a') << "\n" << std::string(3 << 20, 'b');
    }
    const std::string text = ReadHelpText(path);
    // The bound leaves room for the CR LF added to each cut piece and for the closing note.
    EXPECT_LE(text.size(), kHelpLimit + kHelpLimit / 400 + 100);
    EXPECT_EQ(text.substr(0, 7), "title\r\n");
    // The line limit is 1000 (checked below), so the 2500 'a's become pieces of 1000, 1000 and
    // 500, each ended by CR LF. The title takes 7 bytes, then 7 + 1002 = 1009 and 1009 + 1002 =
    // 2011.
    EXPECT_EQ(text.substr(7, 1002), std::string(1000, 'a') + "\r\n");
    EXPECT_EQ(text.substr(1009, 1002), std::string(1000, 'a') + "\r\n");
    EXPECT_EQ(text.substr(2011, 502), std::string(500, 'a') + "\r\n");
    const std::string note = std::string(kHelpCutNote) + "\r\n";
    ASSERT_GT(text.size(), note.size());
    // A cut text ends with kHelpCutNote on a line of its own.
    EXPECT_EQ(text.substr(text.size() - note.size()), note);
    size_t longest = 0, start = 0;
    // Measures every line between CR LF pairs. The longest must equal the limit exactly, so the
    // 'b's were cut into full-length pieces.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        longest = std::max(longest, end - start);
    EXPECT_EQ(longest, kHelpLineLimit);

    // Exactly the bound: nothing is left out, so no note.
    WriteBytes(path, std::vector<uint8_t>(kHelpLimit, '\n'));
    EXPECT_EQ(ReadHelpText(path), [] {
        std::string all;
        for (size_t i = 0; i < kHelpLimit; ++i) all += "\r\n";
        return all;
    }());
}

TEST(HelpText, EveryLineEndsInCrLf) {
    // CR LF and a lone CR or LF each end one line. An unended last line gets its CR LF, blank
    // lines stay, and markup passes through as plain text.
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
    // A missing file gives empty text instead of throwing, unlike the pipe and device cases above.
    EXPECT_EQ(ReadHelpText(dir.path() / "missing.HLP"), "");
}

}  // namespace
}  // namespace telvis::test
