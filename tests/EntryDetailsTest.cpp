// A row of the sources as the front ends describe it when it is chosen, and its program's
// listing, over files and folders laid out as the command line's build lays them out.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/EntryDetails.h"
#include "jobs/FolderSources.h"
#include "jobs/SourceExpanders.h"
#include "platform/files/FileSource.h"
#include "platform/files/FileTarget.h"
#include "tests/TestSupport.h"

namespace zuv::test {
namespace {

using jobs::ProgramListing;
using Outcome = ProgramListing::Outcome;

// Makes the request for an image with this one row as its source. Card images are to be unpacked
// into their entries. The expander is set before the opener because the opener is built from it;
// the other way round, the opener would get whatever the request started with.
BuildRequest RowRequest(const std::string& source) {
  BuildRequest request;
  request.sources = {source};
  request.expander = jobs::SourceExpanderFor(jobs::Containers::Unpacked);
  request.openSource = jobs::FolderOpener(platform::OpenFileSource, request.expander);
  return request;
}

// Two whole lines in 27 bytes. The sizes and line counts expected below rest on this, so a change
// here changes them as well.
const Bytes kHello = BasicFile({{10, "\x99 \"HELLO\""}, {20, "\x89 10"}});

// Each kind of row: the line that describes it, and what "Show program..." shows of it.
struct RowCase {
  const char* what;
  std::string source;  // in the test's folder
  std::string line;
  Outcome outcome;
  std::string note;
  // Stays 0 for the rows that show no listing, whose cases leave it out.
  std::size_t lines = 0;
  // GoogleTest finds this by argument-dependent lookup and names a case by its short label, not by
  // the struct's raw bytes.
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.what; }
};

class EntryDetailsTest : public ::testing::TestWithParam<RowCase> {
 protected:
  // Runs once for all rows, which is enough because the cases only read the folder. A new case
  // that writes there could change what another one sees.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dir_->Write("hello.prg", kHello);
    dir_->Write("code.prg", {0x00, 0xC0, 0xA9, 0x00, 0x60});
    dir_->Write("broken.prg", Bytes(kHello.begin(), kHello.end() - 5));
    // The name has 18 characters, so the row shows its first 16 and then the full name in
    // brackets.
    dir_->Write("boulderdashdeluxe2.prg", kHello);
    dir_->File("one.prg", 1);
    dir_->File("junk.zuv", 600);
    dir_->Write("games/a.prg", kHello);
    dir_->File("games/b.prg", 300);
    // The inner folder counts as one nested image, so c.prg is not among the programs counted for
    // games.
    dir_->File("games/more/c.prg", 10);
    std::filesystem::create_directories(dir_->Path() / "empty");
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* EntryDetailsTest::dir_ = nullptr;

TEST_P(EntryDetailsTest, DescribesTheRowAndShowsItsProgram) {
  const RowCase& c = GetParam();
  const BuildRequest request = RowRequest(*dir_ / c.source);
  const Result<std::vector<jobs::EntryDetails>> entries = jobs::DescribeSource(request);
  ASSERT_TRUE(entries) << entries.Message();
  EXPECT_EQ(jobs::SourceLine(*entries), c.line);
  const ProgramListing listing = jobs::ListSource(request);
  EXPECT_EQ(listing.outcome, c.outcome);
  EXPECT_EQ(listing.note, c.note);
  EXPECT_EQ(listing.lines.size(), c.lines);
}

// Blocks are 254 bytes, rounded up: 600 bytes need 3, and 32768 need 130 because 129 blocks hold
// only 32766. The folder's listing has five lines against the empty one's two, one more for each
// of its three entries.
INSTANTIATE_TEST_SUITE_P(
    Rows, EntryDetailsTest,
    ::testing::Values(
        RowCase{"basic", "hello.prg", "\"HELLO\": 27 bytes, 1 block, loads at $0801",
                Outcome::Listed, "the BASIC program \"HELLO\" as LIST shows it", 2},
        RowCase{"machine code", "code.prg", "\"CODE\": 5 bytes, 1 block, loads at $C000",
                Outcome::None,
                "\"CODE\" is no BASIC program: it loads at $C000, not at $0801 or $0401"},
        RowCase{"broken link chain", "broken.prg", "\"BROKEN\": 22 bytes, 1 block, loads at $0801",
                Outcome::Stopped,
                "\"BROKEN\": the listing stops here, as the file ends inside line 20", 1},
        RowCase{"long name", "boulderdashdeluxe2.prg",
                "\"BOULDERDASHDELUX\" (BOULDERDASHDELUXE2): 27 bytes, 1 block, loads at $0801",
                Outcome::Listed, "the BASIC program \"BOULDERDASHDELUX\" as LIST shows it", 2},
        RowCase{"one byte", "one.prg", "\"ONE\": 1 byte, 1 block, too short for a load address",
                Outcome::None, "\"ONE\" is no BASIC program: it is shorter than a load address"},
        RowCase{"folder", "games",
                "\"GAMES\" (DIR): 67072 bytes, 265 blocks, holds 2 programs and 1 nested image",
                Outcome::Listed, "the listing of the nested image \"GAMES\"", 5},
        RowCase{"empty folder", "empty", "\"EMPTY\" (DIR): 32768 bytes, 130 blocks, holds nothing",
                Outcome::Listed, "the listing of the nested image \"EMPTY\"", 2},
        RowCase{"nested image that is none", "junk.zuv",
                "\"JUNK\" (DIR): 600 bytes, 3 blocks, holds no card image (it is shorter than a "
                "directory area)",
                Outcome::None,
                "\"JUNK\" holds no card image (it is shorter than a directory area)"}));

TEST(EntryDetails, ARowThatCantBeOpenedSaysWhatTheBuildWould) {
  TempDir dir;
  const BuildRequest request = RowRequest(dir / "gone.prg");
  const Result<std::vector<jobs::EntryDetails>> entries = jobs::DescribeSource(request);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.Message(), "couldn't open " + (dir / "gone.prg") + "!");
  const ProgramListing listing = jobs::ListSource(request);
  EXPECT_EQ(listing.outcome, Outcome::None);
  // A position of 0 means that the note begins with the build's message; what follows the bracket
  // is left open.
  EXPECT_EQ(listing.note.rfind(entries.Message() + " (", 0), 0u) << listing.note;
}

// A card image unpacked gives its entries: each is listed by its place among them.
TEST(EntryDetails, AnEntryOfARowOfSeveralIsListedByItsPlace) {
  TempDir dir;
  BuildRequest card;
  card.sources = {dir.Write("a.prg", {0x00, 0xC0, 0x60}), dir.Write("b.prg", kHello)};
  card.target = dir / "games.zuv";
  card.openSource = platform::OpenFileSource;
  RecordingReporter reporter;
  ASSERT_EQ(BuildImage(card, platform::OpenFileTarget, reporter).outcome, BuildOutcome::Saved);
  const BuildRequest request = RowRequest(card.target);
  const Result<std::vector<jobs::EntryDetails>> entries = jobs::DescribeSource(request);
  ASSERT_TRUE(entries);
  EXPECT_EQ(jobs::SourceLine(*entries), "2 entries, 30 bytes in all: \"A\" first");
  EXPECT_EQ(jobs::ListSource(request).note,
            "this row gives the image 2 entries: choose one of them to see its program");
  // Places count from 0, so this is b.prg, the BASIC program of two lines. Place 0 is a.prg, which
  // loads at $C000 and has no listing, and place 2 is past the end, which gives None as well.
  const ProgramListing second = jobs::ListSource(request, 1);
  EXPECT_EQ(second.outcome, Outcome::Listed);
  EXPECT_EQ(second.lines.size(), 2u);
  EXPECT_EQ(jobs::ListSource(request, 0).outcome, Outcome::None);
  EXPECT_EQ(jobs::ListSource(request, 2).outcome, Outcome::None);
}

TEST(EntryDetails, RowsOfSeveralEntriesAndNamesOfAnyBytes) {
  const auto entry = [](std::string name, EntryKind kind, std::uint64_t length) {
    jobs::EntryDetails details;
    details.name = std::move(name);
    details.kind = kind;
    details.length = length;
    return details;
  };
  const std::vector<jobs::EntryDetails> several = {entry("A", EntryKind::Program, 300),
                                                   entry("B", EntryKind::Program, 700)};
  EXPECT_EQ(jobs::SourceLine(several), "2 entries, 1000 bytes in all: \"A\" first");
  EXPECT_EQ(jobs::SourceLine({}), "gives the image no entry");
  // A byte outside printable ASCII becomes \x and two hex digits, and a backslash is doubled so
  // that it can't be taken for the start of such an escape.
  EXPECT_EQ(jobs::ShownName(std::string("CAF\xE9 \\ \x12"
                                        "X",
                                        9)),
            "CAF\\xE9 \\\\ \\x12X");
  // 254 bytes just fill one block. With no nested images that half of the line is left out, and a
  // single program is named in the singular.
  jobs::EntryDetails nested = entry("N", EntryKind::NestedImage, 254);
  nested.programs = 1;
  EXPECT_EQ(jobs::DetailsLine(nested), "\"N\" (DIR): 254 bytes, 1 block, holds 1 program");
}

}  // namespace
}  // namespace zuv::test
