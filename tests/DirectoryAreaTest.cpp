/*
 * Checks how directory entries are laid out in an area of 512-byte sectors, byte by byte. An entry
 * may start no later than position 480 of a sector; past that a 0xFE marker is written and the
 * entry opens the next sector. The tests first bring the cursor to an exact position with filler
 * entries, then add the entry under test and look at the raw bytes. The last two do the same at
 * the end of the area, where an entry or the end marker no longer fits.
 */
#include <gtest/gtest.h>

#include "image/DirectoryArea.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;

Bytes Area(const DirectoryArea& area, std::size_t from, std::size_t to) {
  return Bytes(area.Bytes().begin() + from, area.Bytes().begin() + to);
}

// Fills the area up to `position` with entries of names padded to land exactly there.
void FillTo(DirectoryArea& area, std::size_t position) {
  // An entry takes 7 bytes plus its name. While more than 134 bytes are left, 27-byte fillers go
  // in; then one name of the remaining length less 7 closes the gap. For 480, thirteen fillers
  // reach 351 and a name of 122 characters ends at 480.
  while (area.Cursor() < position) {
    const std::size_t left = position - area.Cursor();
    ASSERT_GE(left, 7u);
    const std::size_t name = left <= 7 + 127 ? left - 7 : 20;
    ASSERT_TRUE(area.AddEntry(std::string(name, 'X'), 0x4000, false, 0));
  }
  ASSERT_EQ(area.Cursor(), position);
}

struct SkipCase {
  std::size_t start;    // in-sector position where the next entry would start
  std::size_t entryAt;  // where it does start
  bool marker;
  friend void PrintTo(const SkipCase& c, std::ostream* os) { *os << "at " << c.start; }
};

class SectorSkipTest : public testing::TestWithParam<SkipCase> {};

TEST_P(SectorSkipTest, EntryStartsWhereTheRuleSays) {
  const SkipCase& c = GetParam();
  DirectoryArea area;
  FillTo(area, c.start);
  ASSERT_TRUE(area.AddEntry("GAME", 0x8000, false, 1000));
  // Without a marker the byte at start is the entry's own first byte, its name length of 4.
  EXPECT_EQ(area.Bytes()[c.start], c.marker ? 0xFE : 0x04);
  EXPECT_EQ(Area(area, c.entryAt, c.entryAt + 11),
            (Bytes{0x04, 'G', 'A', 'M', 'E', 0x00, 0x00, 0x80, 0x00, 0x03, 0xE8}));
  // The rest of the skipped sector stays zero, from 482 to 511 for a start of 481. When nothing is
  // skipped the loop doesn't run.
  for (std::size_t i = c.start + 1; i < c.entryAt; ++i) EXPECT_EQ(area.Bytes()[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Positions, SectorSkipTest,
                         testing::Values(SkipCase{480, 480, false}, SkipCase{481, 512, true},
                                         SkipCase{511, 512, true}, SkipCase{992, 992, false},
                                         SkipCase{993, 1024, true}));

// Only the start of an entry is held to the limit, not its end: 26 + 7 = 33 bytes from 480 reach
// 512, the first byte of the next sector.
TEST(DirectoryArea, LongNameAt480RunsOverTheSectorBoundary) {
  DirectoryArea area;
  FillTo(area, 480);
  const std::string name(26, 'N');
  ASSERT_TRUE(area.AddEntry(name, 0x4000, true, 0x12345));
  EXPECT_EQ(area.Bytes()[480], 26);
  EXPECT_EQ(Area(area, 507, 513), (Bytes{0x80, 0x00, 0x40, 0x00, 0x23, 0x45}));
  EXPECT_EQ(area.Cursor(), 513u);
}

TEST(DirectoryArea, NeverWritesPastItsEnd) {
  DirectoryArea area;
  long added = 0;
  while (area.AddEntry(std::string(8, 'A'), 0x4000, false, 0)) ++added;
  EXPECT_EQ(added, 32 * 33);  // 15-byte entries start at 0, 15, ... 480 in each sector
  // Taken once the area is full, so the comparison below shows that a refused entry leaves no
  // bytes behind, not even a skip marker.
  const Bytes before = Area(area, 0, kDirectoryAreaLength);
  EXPECT_EQ(area.AddEntry("A", 0x4000, false, 0).Message(), "the directory area is full");
  EXPECT_EQ(Area(area, 0, kDirectoryAreaLength), before);
  EXPECT_TRUE(area.End().IsOk());  // the last sector still has room for the marker
}

TEST(DirectoryArea, EndMarkerNeedsRoomToo) {
  DirectoryArea area;
  // Position 480 of the last sector, the latest place where an entry may start. The 32 bytes added
  // there leave no byte for the end marker.
  FillTo(area, kDirectoryAreaLength - 512 + 480);
  ASSERT_TRUE(area.AddEntry(std::string(25, 'L'), 0x4000, false, 0));  // ends at 16384
  EXPECT_EQ(area.Cursor(), kDirectoryAreaLength);
  EXPECT_EQ(area.End().Message(), "the directory area is full");
}

}  // namespace
}  // namespace zuv
