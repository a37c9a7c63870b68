// The file layer on the system it was built for: what reaches the disk, byte for byte, and what
// a second panel finds. Built and run on Linux and (under Wine) on Windows alike.
#include "files/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace telvis::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
    return bytes;
}

// The names in the folder: a write leaves nothing of its own beside the file it wrote.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(ReadStart, ReadsAtMostTheBoundAndTellsAMissingFileFromAnEmptyOne) {
    TempDir dir;
    WriteBytes(dir.path() / "EMPTY", {});
    WriteBytes(dir.path() / "LONG", Bytes(5000));
    struct Case {
        const char* name;
        size_t limit;
        std::optional<std::vector<uint8_t>> expected;
    } cases[] = {
        {"MISSING", 10, std::nullopt},
        {"EMPTY", 10, std::vector<uint8_t>{}},
        {"LONG", 44, Bytes(44)},
        {"LONG", 6000, Bytes(5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.limit));
        EXPECT_EQ(files::ReadStart(dir.path() / c.name, c.limit), c.expected);
    }
    // A folder is no record: refused at once, as anything else that is not a regular file.
    fs::create_directory(dir.path() / "FOLDER");
    try {
        files::ReadStart(dir.path() / "FOLDER", 10);
        ADD_FAILURE() << "a folder was read";
    } catch (const files::FileError& e) {
        EXPECT_STREQ(e.what(), files::kNotRegular);
    }
}

TEST(WriteStart, PutsTheBytesAtTheStartAndKeepsTheOldTailWithNothingLeftBeside) {
    const std::vector<uint8_t> record = Bytes(44, 100);
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> old;  // nothing: no old file
    } cases[] = {
        {"new file", std::nullopt},
        {"shorter old file", Bytes(10, 1)},
        {"longer old file, copied", Bytes(44 + 1000, 1)},
        {"old file longer than the copy bound, written in place",
         Bytes(44 + files::kTailCopyLimit + 10, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir.path() / "TELVIS.ME1";
        if (c.old) WriteBytes(path, *c.old);
        files::WriteStart(path, record);
        std::vector<uint8_t> expected = record;
        if (c.old && c.old->size() > record.size())
            expected.insert(expected.end(), c.old->begin() + 44, c.old->end());
        EXPECT_EQ(ReadBytes(path), expected);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"TELVIS.ME1"});
    }
}

TEST(Replace, TakesTheWholeFileAndLeavesNothingBeside) {
    TempDir dir;
    const fs::path path = dir.path() / "ports.conf";
    WriteBytes(path, Bytes(300));
    files::Replace(path, "COM1=COM3\n");
    EXPECT_EQ(ReadBytes(path),
              (std::vector<uint8_t>{'C', 'O', 'M', '1', '=', 'C', 'O', 'M', '3', '\n'}));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"ports.conf"});
}

TEST(FolderLock, KeepsASecondClaimOutUntilTheFirstLetsGo) {
    TempDir dir;
    const fs::path folder = dir.path() / "data";  // made by the claim
    auto first = files::LockFolder(folder, "telvis.lock");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(files::LockFolder(folder, "telvis.lock"), nullptr);
    // What the holder wrote in the lock file can still be read by the one kept out.
    WriteBytes(folder / "telvis.lock", Bytes(20));
    EXPECT_EQ(files::ReadStart(folder / "telvis.lock", 100), Bytes(20));
    first.reset();
    EXPECT_NE(files::LockFolder(folder, "telvis.lock"), nullptr);
}

#ifdef _WIN32
// On Windows the claim's file goes with a clean close, as the panel's lock file does elsewhere.
TEST(FolderLock, TheLockFileGoesWhenTheClaimIsLetGo) {
    TempDir dir;
    const fs::path folder = dir.path() / "data";
    auto claim = files::LockFolder(folder, "TELVIS.LCK");
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"TELVIS.LCK"});
    claim.reset();
    EXPECT_EQ(Names(folder), std::vector<std::string>{});
    // And a claim taken again after it went is a claim like the first.
    claim = files::LockFolder(folder, "TELVIS.LCK");
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(files::LockFolder(folder, "TELVIS.LCK"), nullptr);
}
#endif

// A folder whose writes fail for want of room, given by the test's driver (a small file system
// it filled to the last byte); left out where none is given.
TEST(FullDisk, FailsTheWriteAndLeavesTheOldFileAsItWas) {
    const char* full = std::getenv("TELVIS_TEST_FULL_FOLDER");
    if (full == nullptr || *full == '\0') GTEST_SKIP() << "no full folder given";
    const fs::path path = fs::path(full) / "TELVIS.ME2";  // the driver put 44 bytes of 1..44 there
    const std::vector<uint8_t> old = ReadBytes(path);
    ASSERT_EQ(old.size(), 44u);
    EXPECT_THROW(files::WriteStart(path, Bytes(44, 9)), files::FileError);
    EXPECT_EQ(ReadBytes(path), old);
}

}  // namespace
}  // namespace telvis::test
