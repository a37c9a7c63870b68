// The record files' bytes, the same on every system the panel is built for (this test runs on
// Linux and, under Wine, on Windows): little-endian 16-bit numbers in record order, nothing
// else, a longer old file's tail kept.
#include <gtest/gtest.h>

#include "storage/record_files.h"
#include "support/fakes.h"

namespace telvis::test {
namespace {

TEST(RecordBytes, AreTheSameOnEverySystem) {
    TempDir dir;
    RecordFiles files(dir.path());
    PanelState state;
    int16_t n = 1;
    for (auto field : kRecordOrder) state.*field = n++;
    state.GRAT_LEVEL = 300;   // 44, 1
    state.SHIFT_LEVEL = -2;   // 254, 255
    state.IN_AB_STATE = 258;  // 2, 1
    files.WriteRecord("TELVIS.ME3", state);
    EXPECT_EQ(ReadBytes(dir.path() / "TELVIS.ME3"),
              (std::vector<uint8_t>{44, 1, 254, 255, 3,  0,  4,  0,  5,  0,  6,  0,  7, 0,  8,
                                    0,  9, 0,   10,  0,  11, 0,  12, 0,  13, 0,  14, 0, 15, 0,
                                    16, 0, 17,  0,   18, 0,  19, 0,  20, 0,  21, 0,  2, 1}));

    files.WriteGains({3, kGainNotSet});
    EXPECT_EQ(ReadBytes(dir.path() / kGainsFile), (std::vector<uint8_t>{3, 0, 0, 0x80}));

    // Over a longer file: the record's bytes first, the rest as it was.
    WriteBytes(dir.path() / kVertFile, {'A', 'B', 'C', 'D', 'E'});
    files.WriteVert(300);
    EXPECT_EQ(ReadBytes(dir.path() / kVertFile), (std::vector<uint8_t>{44, 1, 'C', 'D', 'E'}));

    PanelState read;
    ASSERT_TRUE(files.ReadRecord("TELVIS.ME3", read));
    EXPECT_EQ(read, state);
}

}  // namespace
}  // namespace telvis::test
