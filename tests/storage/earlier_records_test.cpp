// An earlier panel's records taken into the data folder: found where that panel read them,
// copied byte for byte, nothing written where they came from.
#include "storage/earlier_records.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fakes.h"

namespace telvis::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> Contents(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            contents[entry.path().filename().string()] = ReadBytes(entry.path());
    }
    return contents;
}

struct EarlierRig {
    TempDir dir;
    fs::path shadow = dir.path() / "VirtualStore";  // seen first, file by file
    fs::path base = dir.path() / "TELVIS";
    fs::path data = dir.path() / "data";
    EarlierRig() {
        fs::create_directories(shadow);
        fs::create_directories(base);
        WriteBytes(base / "TELVIS.SET", Bytes(50, 1));  // a record with a tail beyond its 44
        WriteBytes(base / "TELVIS.ME1", Bytes(44, 100));
        WriteBytes(shadow / "TELVIS.ME1", Bytes(44, 200));  // the earlier panel's own save
        WriteBytes(shadow / "TELVIS.AUD", Bytes(4, 7));
        WriteBytes(base / "TELVIS.HLP", Bytes(10, 65));  // not a record
        fs::create_directory(base / "TELVIS.ME2");       // not a file
    }
};

TEST(EarlierRecords, AreFoundWhereThePanelReadThemAndCopiedByteForByte) {
    EarlierRig rig;
    const auto before = std::pair{Contents(rig.shadow), Contents(rig.base)};
    const auto found = FindEarlierRecords({rig.shadow, rig.base});
    std::vector<std::pair<std::string, fs::path>> where;
    for (const auto& record : found) where.emplace_back(record.name, record.from);
    EXPECT_EQ(where, (std::vector<std::pair<std::string, fs::path>>{
                         {"TELVIS.SET", rig.base / "TELVIS.SET"},
                         {"TELVIS.ME1", rig.shadow / "TELVIS.ME1"},
                         {"TELVIS.AUD", rig.shadow / "TELVIS.AUD"}}));

    EXPECT_FALSE(HoldsRecords(rig.data));
    const RecordsCopy copy = CopyEarlierRecords(found, rig.data);
    EXPECT_TRUE(copy.failed.empty());
    EXPECT_EQ(Contents(rig.data),
              (std::map<std::string, std::vector<uint8_t>>{{"TELVIS.SET", Bytes(50, 1)},
                                                           {"TELVIS.ME1", Bytes(44, 200)},
                                                           {"TELVIS.AUD", Bytes(4, 7)}}));
    EXPECT_TRUE(HoldsRecords(rig.data));
    EXPECT_EQ(copy.Text(), "Copied from " + rig.base.string() + ": TELVIS.SET\n" + "Copied from " +
                               rig.shadow.string() + ": TELVIS.ME1 TELVIS.AUD\n");
    // Nothing changed where they came from.
    EXPECT_EQ((std::pair{Contents(rig.shadow), Contents(rig.base)}), before);
}

TEST(EarlierRecords, NeverReplaceARecordOfTheDataFolderNorTakeAnOversizedOne) {
    EarlierRig rig;
    fs::create_directories(rig.data);
    WriteBytes(rig.data / "TELVIS.ME1", Bytes(44, 9));
    WriteBytes(rig.base / "TELVIS.CAL", Bytes(kEarlierRecordLimit + 1, 0));
    const RecordsCopy copy =
        CopyEarlierRecords(FindEarlierRecords({rig.shadow, rig.base}), rig.data);
    EXPECT_EQ(ReadBytes(rig.data / "TELVIS.ME1"), Bytes(44, 9));
    EXPECT_FALSE(fs::exists(rig.data / "TELVIS.CAL"));
    EXPECT_EQ(copy.failed,
              std::vector<std::string>{"TELVIS.CAL: larger than any record, not taken"});
    EXPECT_EQ(copy.copied.size(), 2u);  // the settings and the gains
}

}  // namespace
}  // namespace telvis::test
