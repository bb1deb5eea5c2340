// The listing's picture against pictures made once and looked at: tests/listing/*.png. A picture
// that differs is saved beside the test program as NAME.png for a look.
#include <gtest/gtest.h>

#include <fstream>

#include "image/ListingProgram.h"
#include "listing/FontCharacterSet.h"
#include "listing/ListingScreen.h"
#include "listing/PngFile.h"
#include "tests/TestSupport.h"

namespace zuv::listing {
namespace {

using test::Bytes;

struct Entry {
  std::string name;
  std::uint64_t length;
  bool nested;
};

// Lines come from a real ListingProgram read back, so these tests cover the writer and the reader
// together. End must come before the read, since it adds the "BLOCKS FREE." line the expected rows
// contain.
std::vector<ListingLine> LinesOf(const std::string& header, const std::vector<Entry>& entries) {
  ListingProgram program;
  program.Clear(header);
  for (const Entry& e : entries)
    EXPECT_TRUE(program.AddEntryLine(e.name, e.length, e.nested).IsOk());
  program.End();
  return ReadListingLines(program.Bytes().data(), program.Length());
}

// Loaded at the first call and shared by the tests after it; the check on the result is repeated
// at each call.
const CharacterSet& Characters() {
  static const Result<CharacterSet> characters = LoadCharacterSet();
  EXPECT_TRUE(characters.IsOk()) << characters.Message();
  return *characters;
}

// The name serves as the PNG's file name and as the gtest parameter name, so it must be unique and
// hold only letters, digits and underscores.
struct GoldenCase {
  const char* name;
  std::vector<ListingLine> lines;
};

std::vector<GoldenCase> GoldenCases() {
  return {
      {"empty", LinesOf(kDesignedHeaderText, {})},
      {"header", LinesOf("GAMES 1986", {{"COLLECTION", 40 * 254, true}, {"HELLO", 1, false}})},
      // 0x99 outside quotes is the keyword PRINT; inside quotes it is a character.
      {"wrap",
       {{0, 10, "\x99\"A LINE THAT RUNS ON PAST THE FORTIETH COLUMN\x99\""},
        {0, 20, std::string(37, '*')},  // 40 with its number: a blank row after it
        {0, 30, "END"}}},
      // Graphics in both halves, control codes in quotes (reversed), 0xFF as pi.
      {"graphics",
       LinesOf(kDesignedHeaderText,
               {{"\x60\x61\x62\x73\x7A\x7E\x7F\xA0\xA1\xA6\xBA\xBF\xDB\xE9\xFF", 300, false},
                {"\x05\x12RVS\x92\x93", 2, false}})},
      {"name16", LinesOf(kDesignedHeaderText, {{"ABCDEFGHIJKLMNOP", 999 * 254, false},
                                               {"1234567890123456", 1000 * 254, true}})},
  };
}

// gtest finds this by argument lookup and prints the name in place of the case's raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* out) {
  *out << c.name;
}

class GoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, PictureMatchesTheOneLookedAt) {
  const Picture picture = DrawScreen(ScreenRows(GetParam().lines), Characters(), 1);
  const std::string golden = std::string(ZUV_GOLDEN_DIR "/") + GetParam().name + ".png";
  const Result<Picture> expected = DecodePng(test::ReadAll(golden));
  // The golden picture is looked into only once it has decoded; a missing or unreadable file
  // counts as a difference, so a new case's first run also saves its picture.
  const bool same = expected.IsOk() && expected->width == picture.width &&
                    expected->height == picture.height && expected->rgba == picture.rgba;
  if (!same) {
    const Result<Bytes> file = EncodePng(picture);
    ASSERT_TRUE(file.IsOk()) << file.Message();
    // A relative name, so the picture lands in the working directory; binary mode keeps the PNG's
    // bytes from newline translation.
    std::ofstream(std::string(GetParam().name) + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(file->data()), static_cast<long>(file->size()));
  }
  EXPECT_TRUE(same) << GetParam().name << " differs from " << golden << " " << expected.Message();
}

// gtest evaluates the cases while it registers the tests, so LinesOf runs here before any test has
// started.
INSTANTIATE_TEST_SUITE_P(Listings, GoldenTest, testing::ValuesIn(GoldenCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ListingScreenTest, RowsOfTheDesignedListing) {
  const std::vector<ScreenRow> rows = ScreenRows(LinesOf(kDesignedHeaderText, {}));
  ASSERT_EQ(rows.size(), 2u);
  // "31337 " then the reversed header: its 0x12 takes no column.
  ASSERT_EQ(rows[0].size(), 6u + kHeaderTextLength);
  EXPECT_FALSE(rows[0][5].reversed);
  EXPECT_TRUE(rows[0][6].reversed);
  // 0x22 is the quote that opens the designed header; it is the first reversed cell, right after
  // the six columns of "31337 ".
  EXPECT_EQ(rows[0][6].screenCode, 0x22);
  EXPECT_EQ(rows[0][7].screenCode, 0x13);  // S
  EXPECT_EQ(rows[1].size(), std::string("63999 \"BLOCKS FREE.").size());
}

// What a screen reader is given: the rows as they read, keywords spelt out, graphics blank.
TEST(ListingScreenTest, TextOfTheRows) {
  // Four spaces follow the 1: the one after any line number, and the three that pad a one-digit
  // block count.
  EXPECT_EQ(ScreenText(ScreenRows(LinesOf("GAMES 1986", {{"HELLO", 1, false}}))),
            "31337 GAMES 1986\n"
            "1    \"HELLO\"            PRG\n"
            "63999 \"BLOCKS FREE.\n");
  // Made by hand, since a keyword outside quotes is not something an entry line holds. 0x99 reads
  // as PRINT with no space added, and the graphic 0x60 inside the quotes becomes a blank.
  EXPECT_EQ(ScreenText(ScreenRows({{0, 10, "\x99\"[\x60]\""}})), "10 PRINT\"[ ]\"\n");
}

// Keywords run from 0x80 to 0xCB; the codes just outside give an empty string, not a neighbouring
// entry.
TEST(ListingScreenTest, KeywordsAtBothEndsOfTheTable) {
  EXPECT_EQ(KeywordOf(0x80), "END");
  EXPECT_EQ(KeywordOf(0x99), "PRINT");
  EXPECT_EQ(KeywordOf(0xCB), "GO");
  EXPECT_EQ(KeywordOf(0xCC), "");
  EXPECT_EQ(KeywordOf(0x7F), "");
}

TEST(ListingScreenTest, ScaleDrawsEachPixelAsASquare) {
  const std::vector<ScreenRow> rows = ScreenRows(LinesOf(kDesignedHeaderText, {}));
  const Picture one = DrawScreen(rows, Characters(), 1);
  for (const int scale : {2, 4}) {
    const Picture big = DrawScreen(rows, Characters(), scale);
    // The sizes must match before the pixels are compared, as the loops index the small picture by
    // the big one's coordinates divided by the scale.
    ASSERT_EQ(big.width, one.width * scale);
    ASSERT_EQ(big.height, one.height * scale);
    bool same = true;
    for (int y = 0; y < big.height && same; ++y) {
      for (int x = 0; x < big.width && same; ++x) {
        const auto pixel = [](const Picture& picture, int px, int py) {
          return &picture.rgba[static_cast<std::size_t>((py * picture.width + px) * 4)];
        };
        // Compares the four RGBA bytes of a pixel. At scale 4, columns 4 to 7 of the big picture
        // must all equal column 1 of the small one.
        same = std::equal(pixel(big, x, y), pixel(big, x, y) + 4, pixel(one, x / scale, y / scale));
      }
    }
    EXPECT_TRUE(same) << "scale " << scale;
  }
  // A scale of 9 is not refused but drawn at kMostScale.
  EXPECT_EQ(DrawScreen(rows, Characters(), 9).width, one.width * kMostScale);
}

}  // namespace
}  // namespace zuv::listing
