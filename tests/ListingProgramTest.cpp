/*
 * Checks byte for byte the BASIC program that ListingProgram builds as a card's listing. Clear
 * writes the header line, AddEntryLine appends one line for an entry, and End closes the program
 * with the trailer. Expected bytes are put together by Cat and Line and compared with slices of
 * the buffer. The slices rest on fixed offsets: header text at 7, first entry line at 32, that
 * line's content after its link at 34.
 */
#include <gtest/gtest.h>

#include "image/ListingProgram.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::Text;

// Only the first Length() bytes count as the program; the buffer behind Bytes() may be longer.
Bytes Program(const ListingProgram& listing) {
  return Bytes(listing.Bytes().begin(), listing.Bytes().begin() + listing.Length());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// 20 bytes: a link, line number 0xF9FF (63999, low byte first), an opening quote that is never
// closed, the text, then the line's end and the program's two zero bytes.
const Bytes kTrailer = Cat({{0x01, 0x01, 0xFF, 0xF9, '"'}, Text("BLOCKS FREE."), {0, 0, 0}});

TEST(ListingProgram, EmptyListingIsHeaderAndTrailer) {
  ListingProgram listing;
  listing.Clear(kDesignedHeaderText);
  listing.End();
  EXPECT_EQ(Program(listing), Cat({{0x01, 0x04, 0x01, 0x01, 0x69, 0x7A, 0x12},
                                   Text("\"SIMPLE ZUV V1.0 \" AD 2A"),
                                   {0x00},
                                   kTrailer}));
  // 7 bytes before the header text, 24 of text, its closing zero, and the 20-byte trailer.
  EXPECT_EQ(listing.Length(), 52u);
}

TEST(ListingProgram, HeaderIsPaddedOrCutTo24BytesUnchanged) {
  ListingProgram listing;
  // 7 characters, so 17 spaces fill the field; the control byte 0x01 must come through as it is.
  listing.Clear("short\x01x");
  EXPECT_EQ(Bytes(listing.Bytes().begin() + 7, listing.Bytes().begin() + 32),
            Cat({Text("short\x01x"), Bytes(17, ' '), {0x00}}));
  listing.Clear("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(Bytes(listing.Bytes().begin() + 7, listing.Bytes().begin() + 31),
            Text("abcdefghijklmnopqrstuvwx"));
}

// No Clear is called here: a new listing already has its entry lines starting at 32.
TEST(ListingProgram, OneByteFileLine) {
  ListingProgram listing;
  ASSERT_TRUE(listing.AddEntryLine("GAME", 1, false).IsOk());
  EXPECT_EQ(Bytes(listing.Bytes().begin() + 32, listing.Bytes().begin() + listing.Length()),
            Cat({{0x01, 0x01, 0x01, 0x00}, Text("   \"GAME\""), Bytes(13, ' '), Text("PRG"), {0}}));
}

struct LineCase {
  std::string name;
  std::uint64_t length;
  bool nested;
  Bytes line;  // without the link
  friend void PrintTo(const LineCase& c, std::ostream* os) {
    *os << '"' << c.name << "\" " << c.length << " bytes";
  }
};

class ListingLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ListingLineTest, LaysOutTheLine) {
  const LineCase& c = GetParam();
  ListingProgram listing;
  ASSERT_TRUE(listing.AddEntryLine(c.name, c.length, c.nested).IsOk());
  EXPECT_EQ(Bytes(listing.Bytes().begin() + 34, listing.Bytes().begin() + listing.Length()),
            c.line);
}

// The quoted name and its padding take 19 bytes in each case, and k shrinks as the block count
// gains digits, so the type column stays aligned.
Bytes Line(std::uint16_t blocks, std::size_t k, const std::string& quotedAndPad, const char* type) {
  return Cat({{static_cast<std::uint8_t>(blocks), static_cast<std::uint8_t>(blocks >> 8)},
              Bytes(k, ' '),
              Text(quotedAndPad),
              Text(type),
              {0}});
}

// Blocks hold 254 bytes and round up: 9 * 254 is 9 blocks, one byte more is 10 and costs a leading
// space. The spaces follow the full count, so 65537 blocks get none although the line number reads
// 1.
INSTANTIATE_TEST_SUITE_P(
    BlocksAndAlignment, ListingLineTest,
    testing::Values(
        LineCase{"A", 0, false, Line(0, 3, "\"A\"" + std::string(16, ' '), "PRG")},
        LineCase{"A", 9 * 254, false, Line(9, 3, "\"A\"" + std::string(16, ' '), "PRG")},
        LineCase{"A", 9 * 254 + 1, false, Line(10, 2, "\"A\"" + std::string(16, ' '), "PRG")},
        LineCase{"A", 99 * 254, true, Line(99, 2, "\"A\"" + std::string(16, ' '), "DIR")},
        LineCase{"A", 100 * 254, false, Line(100, 1, "\"A\"" + std::string(16, ' '), "PRG")},
        LineCase{"A", 999 * 254, false, Line(999, 1, "\"A\"" + std::string(16, ' '), "PRG")},
        LineCase{"A", 1000 * 254, false, Line(1000, 0, "\"A\"" + std::string(16, ' '), "PRG")},
        // 65537 blocks: the line number keeps the low 16 bits.
        LineCase{"A", 65537ull * 254, false, Line(1, 0, "\"A\"" + std::string(16, ' '), "PRG")},
        LineCase{"", 1, false, Line(1, 3, "\"\"" + std::string(17, ' '), "PRG")},
        LineCase{"ABCDEFGHIJKLMNOP", 1, true, Line(1, 3, "\"ABCDEFGHIJKLMNOP\" ", "DIR")},
        // Longer names are shown as their first 16 bytes, keeping the layout.
        LineCase{"ABCDEFGHIJKLMNOPQRS", 1, false, Line(1, 3, "\"ABCDEFGHIJKLMNOP\" ", "PRG")}));

TEST(ListingProgram, RefusesALineThatWouldLeaveNoRoomForTheTrailer) {
  ListingProgram listing;
  std::size_t lines = 0;
  while (listing.AddEntryLine("NAME", 1, false).IsOk()) ++lines;
  // 30-byte lines: (16384 - 32 - 20) / 30.
  EXPECT_EQ(lines, 544u);
  const std::size_t before = listing.Length();
  EXPECT_EQ(listing.AddEntryLine("NAME", 1, false).Message(), "the listing is full");
  EXPECT_EQ(listing.Length(), before);
  // The refused line left its space alone, so the trailer still fits: 32 + 544 * 30 + 20 = 16372
  // bytes.
  listing.End();
  EXPECT_LE(listing.Length(), kListingBufferLength);
}

}  // namespace
}  // namespace zuv
