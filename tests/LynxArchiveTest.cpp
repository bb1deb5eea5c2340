#include <gtest/gtest.h>

#include "collections/LynxArchive.h"
#include "tests/CollectionsSupport.h"

namespace zuv::test {
namespace {

using collections::ReadLynxArchive;

// An archive written by cbmconvert from files of lengths that end a block early, on a block's
// end and just after it, and a SEQ file among them.
class LynxArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.File("first.prg", 602, 1);
    dir_.File("notes.seq", 30);
    dir_.File("whole.prg", 508, 2);
    dir_.File("two.prg", 2, 3);
    dir_.File("last.prg", 255, 4);
    if (!RunIn(dir_, "cbmconvert -L a.lnx -n first.prg notes.seq whole.prg two.prg last.prg")) {
      GTEST_SKIP() << "cbmconvert is not installed";
    }
    archive_ = ReadAll(dir_ / "a.lnx");
  }

  TempDir dir_;
  Bytes archive_;
};

TEST_F(LynxArchiveTest, GivesTheProgramsPutIn) {
  const auto contents = ReadLynxArchive(InMemory("a.lnx", archive_));
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(NamesAndBytes(*contents), (std::vector<std::pair<std::string, Bytes>>{
                                          {"FIRST", Pattern(602, 1)},
                                          {"WHOLE", Pattern(508, 2)},
                                          {"TWO", Pattern(2, 3)},
                                          {"LAST", Pattern(255, 4)},
                                      }));
  EXPECT_EQ(NoteTexts(*contents), std::vector<std::string>{"a.lnx: NOTES is SEQ, skipped"});
}

// Cut short: the last file's data would run past the end; the others still come out.
TEST_F(LynxArchiveTest, TruncatedArchiveSaysWhichFileIsCut) {
  archive_.resize(archive_.size() - 1);
  const auto contents = ReadLynxArchive(InMemory("a.lnx", archive_));
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(contents->entries.size(), 3u);
  EXPECT_EQ(NoteTexts(*contents),
            (std::vector<std::string>{"a.lnx: NOTES is SEQ, skipped",
                                      "a.lnx: LAST: its data would run past the archive's end, "
                                      "skipped"}));
}

// A directory that promises more files than it holds.
TEST_F(LynxArchiveTest, DirectoryEndingEarlyIsSaid) {
  const Bytes count = Text("\r 5 \r");
  const auto at = std::search(archive_.begin(), archive_.end(), count.begin(), count.end());
  ASSERT_NE(at, archive_.end());
  *(at + 2) = '9';
  const auto contents = ReadLynxArchive(InMemory("a.lnx", archive_));
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(contents->entries.size(), 4u);
  EXPECT_EQ(NoteTexts(*contents).back(), "a.lnx: its directory ends after 5 of 9 files");
}

TEST(LynxArchiveRefusalTest, RefusesWhatIsNoLynxArchive) {
  for (const Bytes& bytes : {Bytes{}, Pattern(3), Pattern(5000), Bytes(300, 0)}) {
    const auto contents = ReadLynxArchive(InMemory("x.lnx", bytes));
    ASSERT_FALSE(contents);
    EXPECT_FALSE(contents.Reason().empty());
  }
}

}  // namespace
}  // namespace zuv::test
