// The BASIC program's lines against programs whose listing on the machine is known, their
// tokenised bytes written here by hand.
#include <gtest/gtest.h>

#include "image/BasicProgram.h"
#include "image/ListingProgram.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::BasicFile;
using test::Bytes;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What a listing read: each line as LIST prints it, then why it stopped, or why the file is
// no BASIC program.
struct ProgramCase {
  const char* what;
  Bytes file;
  std::vector<std::string> listed;  // "number text", the text spelled out
  std::string stopped;              // empty: it reached its end link
  std::string notBasic;             // the failure's reason; empty: a program
  friend void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.what; }
};

class BasicProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(BasicProgramTest, ListsAsTheMachineDoes) {
  const ProgramCase& c = GetParam();
  const Result<BasicListing> listing = ReadBasicProgram(c.file);
  if (!c.notBasic.empty()) {
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.Reason(), c.notBasic);
    return;
  }
  ASSERT_TRUE(listing) << listing.Reason();
  std::vector<std::string> listed;
  for (const ListingLine& line : listing->lines) {
    listed.push_back(std::to_string(line.number) + " " + SpelledText(line.text));
  }
  EXPECT_EQ(listed, c.listed);
  EXPECT_EQ(listing->stopped, c.stopped);
}

const Bytes kHello = BasicFile({{10, "\x99 \"HELLO\""}, {20, "\x89 10"}});
// 10 REM, with a token after it: LIST spells tokens out in a remark too.
const Bytes kRemark = BasicFile({{10, "\x8F \xA0"}});
// Tokens inside quotes are characters; 0xCC and up are no tokens.
const Bytes kQuoted = BasicFile({{5, "\x99\"\x99\x8F\"\x99\xCC\xFF"}});
// Machine code after a SYS line: the program ends at its end link.
const Bytes kSysStub =
    Cat({BasicFile({{1986, std::string("\x9E") + "2061"}}), {0xA9, 0x00, 0x8D, 0x20, 0xD0}});
// Line 10's link points at itself, line 20's back at line 10: LOAD links them again.
Bytes LoopingLinks() {
  Bytes file = kHello;
  file[2] = 0x01;
  file[3] = 0x08;
  file[16] = 0x01;
  file[17] = 0x08;
  return file;
}
// Links of 0x0101, as the image's own listing program has them.
Bytes DummyLinks() {
  Bytes file = kHello;
  file[2] = file[3] = file[16] = file[17] = 0x01;
  return file;
}
// A line's end is found from its second byte of text on: a line whose text starts with 0x00
// lists empty and runs to the next 0x00.
const Bytes kEmptyFirstByte = {0x01, 0x08, 0x0A, 0x08, 0x0A, 0x00, 0x00, 0x41, 0x00,
                               0x10, 0x08, 0x14, 0x00, 0x80, 0x00, 0x00, 0x00};
Bytes LongLine(std::size_t length) {
  return BasicFile({{10, "\x8F" + std::string(length - 1, 'X')}});
}
// More lines than BASIC's memory holds, with no end link.
Bytes PastMemory() {
  Bytes file = {0x01, 0x08};
  for (std::uint16_t number = 0; file.size() <= kMostBasicFile; ++number) {
    file.insert(file.end(), {0x01, 0x01, static_cast<std::uint8_t>(number),
                             static_cast<std::uint8_t>(number >> 8)});
    file.insert(file.end(), 100, 'A');
    file.push_back(0);
  }
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BasicProgramTest,
    ::testing::Values(
        ProgramCase{"hello", kHello, {"10 PRINT \"HELLO\"", "20 GOTO 10"}, "", ""},
        ProgramCase{"remark", kRemark, {"10 REM CLOSE"}, "", ""},
        ProgramCase{"quoted", kQuoted, {"5 PRINT\"\x99\x8F\"PRINT\xCC\xFF"}, "", ""},
        ProgramCase{"sys stub", kSysStub, {"1986 SYS2061"}, "", ""},
        ProgramCase{"empty program", {0x01, 0x08, 0x00, 0x00}, {}, "", ""},
        ProgramCase{
            "links that loop", LoopingLinks(), {"10 PRINT \"HELLO\"", "20 GOTO 10"}, "", ""},
        ProgramCase{"dummy links", DummyLinks(), {"10 PRINT \"HELLO\"", "20 GOTO 10"}, "", ""},
        ProgramCase{"text starts with 0x00", kEmptyFirstByte, {"10 ", "20 END"}, "", ""},
        ProgramCase{"line past the file's end",
                    Bytes(kHello.begin(), kHello.end() - 5),
                    {"10 PRINT \"HELLO\""},
                    "the file ends inside line 20",
                    ""},
        ProgramCase{"no end link",
                    Bytes(kHello.begin(), kHello.end() - 2),
                    {"10 PRINT \"HELLO\"", "20 GOTO 10"},
                    "the file ends before the program's end link",
                    ""},
        ProgramCase{"half an end link",
                    Bytes(kHello.begin(), kHello.end() - 1),
                    {"10 PRINT \"HELLO\"", "20 GOTO 10"},
                    "the file ends before the program's end link",
                    ""},
        ProgramCase{"a line's number cut",
                    Cat({Bytes(kHello.begin(), kHello.end() - 2), {0x20, 0x08, 0x1E}}),
                    {"10 PRINT \"HELLO\"", "20 GOTO 10"},
                    "the file ends inside a line",
                    ""},
        ProgramCase{"longest line", LongLine(251), {"10 REM" + std::string(250, 'X')}, "", ""},
        ProgramCase{
            "line too long", LongLine(252), {}, "", "line 10 is longer than the machine takes"},
        ProgramCase{"loads at $0401, as the drive's listing",
                    Cat({{0x01, 0x04}, Bytes(kHello.begin() + 2, kHello.end())}),
                    {"10 PRINT \"HELLO\"", "20 GOTO 10"},
                    "",
                    ""},
        ProgramCase{"loads at $C000",
                    {0x00, 0xC0, 0xA9, 0x00, 0x60},
                    {},
                    "",
                    "it loads at $C000, not at $0801 or $0401"},
        ProgramCase{"one byte", {0x01}, {}, "", "it is shorter than a load address"},
        ProgramCase{
            "load address alone", {0x01, 0x08}, {}, "", "the file ends before its first line"},
        ProgramCase{"first line past the file's end",
                    Bytes(kHello.begin(), kHello.begin() + 10),
                    {},
                    "",
                    "the file ends inside line 10"}));

// The lines as far as BASIC's memory goes, then the line that says why the listing stops.
TEST(BasicProgram, StopsAtTheEndOfBasicsMemory) {
  const Result<BasicListing> listing = ReadBasicProgram(PastMemory());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->lines.size(), kBasicMemory / 105);
  EXPECT_EQ(listing->lines.back().number, kBasicMemory / 105 - 1);
  EXPECT_EQ(listing->stopped, "the program runs past BASIC's memory");
}

// The image's own listing program, written by the builder with links of 0x0101 and loading at
// $0401, lists as the image's reader reads it.
TEST(BasicProgram, ListsTheImagesOwnListingProgram) {
  ListingProgram program;
  ASSERT_TRUE(program.AddEntryLine("HELLO", 1000, false).IsOk());
  ASSERT_TRUE(program.AddEntryLine("GAMES", 70000, true).IsOk());
  program.End();
  const Result<BasicListing> listing =
      ReadBasicProgram(std::span(program.Bytes().data(), program.Length()));
  ASSERT_TRUE(listing) << listing.Reason();
  const std::vector<ListingLine> read = ReadListingLines(program.Bytes().data(), program.Length());
  ASSERT_EQ(listing->lines.size(), read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(listing->lines[i].number, read[i].number);
    EXPECT_EQ(listing->lines[i].text, read[i].text);
  }
  EXPECT_EQ(listing->stopped, "");
}

// The keywords' table is tested through the listing's screen (ListingScreenTest).
TEST(BasicProgram, LoadAddresses) {
  EXPECT_EQ(HexAddress(0x0801), "$0801");
  EXPECT_EQ(LoadAddressOf(Bytes{0x00, 0xC0, 0x60}), 0xC000);
  EXPECT_EQ(LoadAddressOf(Bytes{0x01}), std::nullopt);
}

}  // namespace
}  // namespace zuv
