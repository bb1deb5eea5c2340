#include <gtest/gtest.h>

#include "collections/Pc64File.h"
#include "tests/CollectionsSupport.h"

namespace zuv::test {
namespace {

using collections::Pc64Kind;
using collections::ReadPc64File;

// PC64 files written by cbmconvert from files: a program gives itself under its name, the other
// kinds a line each.
TEST(Pc64FileTest, ReadsWhatCbmconvertWrites) {
  TempDir dir;
  dir.File("hello.prg", 600, 3);
  dir.File("notes.seq", 40);
  dir.File("data.usr", 40);
  if (!RunIn(dir, "cbmconvert -P -n hello.prg notes.seq data.usr")) {
    GTEST_SKIP() << "cbmconvert is not installed";
  }
  struct Case {
    const char* file;
    Pc64Kind kind;
    std::vector<std::pair<std::string, Bytes>> entries;
    std::vector<std::string> notes;
  };
  for (const Case& c : std::vector<Case>{
           {"hello.p00", Pc64Kind::Program, {{"HELLO", Pattern(600, 3)}}, {}},
           {"notes.s00",
            Pc64Kind::Sequential,
            {},
            {"notes.s00: NOTES is SEQ, no program; skipped"}},
           {"data.u00", Pc64Kind::User, {}, {"data.u00: DATA is USR, no program; skipped"}},
       }) {
    const auto contents = ReadPc64File(InMemory(c.file, ReadAll(dir / c.file)), c.kind);
    ASSERT_TRUE(contents) << c.file << ": " << contents.Reason();
    EXPECT_EQ(NamesAndBytes(*contents), c.entries) << c.file;
    EXPECT_EQ(NoteTexts(*contents), c.notes) << c.file;
  }
}

// The name padded with 0x00, as some writers pad it; a program of no bytes after the header.
TEST(Pc64FileTest, NamePaddedWithZeros) {
  const Bytes file = Pc64File("ZEROS", {});
  const auto contents = ReadPc64File(InMemory("z.p00", file), Pc64Kind::Program);
  ASSERT_TRUE(contents);
  EXPECT_EQ(NamesAndBytes(*contents), (std::vector<std::pair<std::string, Bytes>>{{"ZEROS", {}}}));
}

TEST(Pc64FileTest, RefusesWhatIsNoPc64File) {
  for (const Bytes& bytes : {Pattern(25), Pattern(100)}) {
    const auto contents = ReadPc64File(InMemory("x.p00", bytes), Pc64Kind::Program);
    ASSERT_FALSE(contents);
    EXPECT_FALSE(contents.Reason().empty());
  }
}

}  // namespace
}  // namespace zuv::test
