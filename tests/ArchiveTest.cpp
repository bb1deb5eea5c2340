#include <gtest/gtest.h>

#include "collections/Archive.h"
#include "tests/CollectionsSupport.h"

namespace zuv::test {
namespace {

using collections::ArchiveLayers;
using collections::MemberStore;
using collections::MemberWriter;
using collections::MemoryStore;
using collections::ReadArchive;
using collections::UnpackBudget;

// Keeps members in memory, counting those given to it: the reader keeps small ones itself.
class CountingStore : public MemberStore {
 public:
  Result<std::unique_ptr<MemberWriter>> Begin(const std::string& path) override {
    begun.push_back(path);
    return memory_.Begin(path);
  }
  std::vector<std::string> begun;

 private:
  MemoryStore memory_;
};

// Fixtures written by Python's zipfile and tarfile, disks by cc1541: writers other than
// libarchive, which reads them.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kReadsArchives) GTEST_SKIP() << "this build reads no archives";
    dir_.File("hello.prg", 600, 1);
    dir_.File("second.prg", 70000, 2);
    dir_.File("disk.prg", 3000, 3);
    if (!RunIn(dir_, "cc1541 -q -f disk -w disk.prg games.d64") || !RunIn(dir_, "python3 -V")) {
      GTEST_SKIP() << "cc1541 or python3 is not installed";
    }
  }

  // Runs a Python script in the fixture folder.
  void Python(const std::string& script) {
    ASSERT_TRUE(RunIn(dir_, "python3 -c " + Quote("import zipfile, tarfile, gzip, io\n" + script)))
        << script;
  }

  Result<ContainerContents> Read(const std::string& file,
                                 ArchiveLayers layers = ArchiveLayers::Any) {
    return ReadArchive(InMemory(file, ReadAll(dir_ / file)), layers, store_, budget_);
  }

  static constexpr bool kReadsArchives = ZUV_READS_ARCHIVES;
  TempDir dir_;
  CountingStore store_;
  UnpackBudget budget_;
};

// The programs of a ZIP, and a disk image in it unpacked in its place, in the archive's order.
TEST_F(ArchiveTest, ZipOfProgramsAndADisk) {
  Python(
      "z = zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.write('hello.prg')\n"
      "z.write('games.d64', 'disks/games.d64')\n"
      "z.write('second.prg', 'more/second.prg')\n"
      "z.writestr('more/', '')\n"
      "z.close()");
  const auto contents = Read("a.zip");
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(NamesAndBytes(*contents), (std::vector<std::pair<std::string, Bytes>>{
                                          {"HELLO", Pattern(600, 1)},
                                          {"DISK", Pattern(3000, 3)},
                                          {"SECOND", Pattern(70000, 2)},
                                      }));
  EXPECT_TRUE(contents->notes.empty()) << NoteTexts(*contents)[0];
  const std::string sep(1, kNativeSeparator);
  EXPECT_EQ(contents->entries[0].origin, "a.zip" + sep + "hello.prg");
  EXPECT_EQ(contents->entries[1].origin, "a.zip" + sep + "disks" + sep + "games.d64: DISK");
  // The disk and the larger program went to the store; the small program stayed in memory.
  EXPECT_EQ(store_.begun, (std::vector<std::string>{"a.zip" + sep + "disks" + sep + "games.d64",
                                                    "a.zip" + sep + "more" + sep + "second.prg"}));
}

// A tar compressed with gzip, with a link in it; one file compressed alone, named after it;
// an archive inside an archive.
TEST_F(ArchiveTest, OtherLayers) {
  Python(
      "t = tarfile.open('a.tar.gz', 'w:gz')\n"
      "t.add('hello.prg')\n"
      "i = tarfile.TarInfo('link.prg'); i.type = tarfile.SYMTYPE; i.linkname = 'hello.prg'\n"
      "t.addfile(i)\n"
      "t.close()\n"
      "open('games.d64.gz', 'wb').write(gzip.compress(open('games.d64', 'rb').read()))\n"
      "inner = io.BytesIO(); z = zipfile.ZipFile(inner, 'w'); z.write('hello.prg'); z.close()\n"
      "z = zipfile.ZipFile('outer.zip', 'w'); z.writestr('inner.zip', inner.getvalue())\n"
      "z.write('second.prg'); z.close()");
  const auto tar = Read("a.tar.gz", ArchiveLayers::GzipAlone);
  ASSERT_TRUE(tar) << tar.Reason();
  EXPECT_EQ(NamesAndBytes(*tar),
            (std::vector<std::pair<std::string, Bytes>>{{"HELLO", Pattern(600, 1)}}));
  EXPECT_EQ(NoteTexts(*tar),
            std::vector<std::string>{"a.tar.gz: link.prg is a link, not a file; skipped"});

  const auto gz = Read("games.d64.gz", ArchiveLayers::GzipAlone);
  ASSERT_TRUE(gz) << gz.Reason();
  EXPECT_EQ(NamesAndBytes(*gz),
            (std::vector<std::pair<std::string, Bytes>>{{"DISK", Pattern(3000, 3)}}));

  const auto outer = Read("outer.zip");
  ASSERT_TRUE(outer) << outer.Reason();
  EXPECT_EQ(NamesAndBytes(*outer), (std::vector<std::pair<std::string, Bytes>>{
                                       {"HELLO", Pattern(600, 1)}, {"SECOND", Pattern(70000, 2)}}));
}

// A member that unpacks to more than 1000 times its size is stopped there; a member named as a
// disk image that isn't one stays a file; the rest comes out.
TEST_F(ArchiveTest, BombRefusedAndTheRestGiven) {
  Python(
      "z = zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=9)\n"
      "z.writestr('zeros.prg', bytes(64 << 20))\n"
      "z.writestr('fake.d64', b'not a disk')\n"
      "z.write('hello.prg')\n"
      "z.close()");
  const auto contents = Read("bomb.zip");
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(NamesAndBytes(*contents),
            (std::vector<std::pair<std::string, Bytes>>{{"FAKE.D64", Text("not a disk")},
                                                        {"HELLO", Pattern(600, 1)}}));
  const std::string sep(1, kNativeSeparator);
  EXPECT_EQ(NoteTexts(*contents),
            (std::vector<std::string>{
                "bomb.zip: zeros.prg unpacks to more than 1000 times its packed size, skipped",
                "bomb.zip: fake.d64 is named as a disk image but isn't one (its length is that of "
                "no D64, D71 or D81 disk image): kept as one file"}));
}

TEST_F(ArchiveTest, MembersPastTheLimitSkipped) {
  Python(
      "z = zipfile.ZipFile('many.zip', 'w')\n"
      "for i in range(10001): z.writestr('f%05d' % i, b'')\n"
      "z.close()");
  const auto contents = Read("many.zip");
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(contents->entries.size(), 10000u);
  EXPECT_EQ(contents->entries.back().name, "F09999");
  EXPECT_EQ(NoteTexts(*contents),
            std::vector<std::string>{
                "many.zip: it has more than 10000 members; those after them are skipped"});
}

// An archive that holds nothing says so, as does a gzip file whose bytes read as an empty tar.
TEST_F(ArchiveTest, EmptyArchiveIsSaid) {
  Python(
      "zipfile.ZipFile('empty.zip', 'w').close()\n"
      "open('zeros.prg.gz', 'wb').write(gzip.compress(bytes(4096)))");
  for (const auto& [file, layers] : {std::pair{"empty.zip", ArchiveLayers::Any},
                                     std::pair{"zeros.prg.gz", ArchiveLayers::GzipAlone}}) {
    const auto contents = Read(file, layers);
    ASSERT_TRUE(contents) << file << ": " << contents.Reason();
    EXPECT_TRUE(contents->entries.empty()) << file;
    EXPECT_EQ(NoteTexts(*contents),
              std::vector<std::string>{std::string(file) + ": it holds no files"});
  }
}

TEST_F(ArchiveTest, RefusesWhatIsNoArchive) {
  dir_.File("x.zip", 5000);
  const auto contents = Read("x.zip");
  ASSERT_FALSE(contents);
  EXPECT_FALSE(contents.Reason().empty());
}

}  // namespace
}  // namespace zuv::test
