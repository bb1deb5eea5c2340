#include <archive.h>
#include <archive_entry.h>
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

// A ZIP written by libarchive's writer, deflated at its best: for the systems without Python.
// A member given as a size alone is that many zero bytes.
struct Member {
  std::string path;
  Bytes bytes;
  std::size_t zeros = 0;
};
Bytes WriteZip(const std::vector<Member>& members) {
  Bytes zip(4 << 20);
  std::size_t used = 0;
  struct archive* writer = archive_write_new();
  EXPECT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
  EXPECT_EQ(archive_write_set_options(writer, "zip:compression=deflate,zip:compression-level=9"),
            ARCHIVE_OK);
  EXPECT_EQ(archive_write_open_memory(writer, zip.data(), zip.size(), &used), ARCHIVE_OK);
  const Bytes zeros(1 << 20);
  for (const Member& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size() + member.zeros));
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    archive_write_data(writer, member.bytes.data(), member.bytes.size());
    for (std::size_t left = member.zeros; left > 0;) {
      const std::size_t n = std::min(left, zeros.size());
      archive_write_data(writer, zeros.data(), n);
      left -= n;
    }
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  zip.resize(used);
  return zip;
}

// A 35-track disk holding one program, DISK, of one sector at track 17 sector 0.
Bytes OneProgramDisk(const Bytes& program) {
  Bytes disk(174848);
  std::uint8_t* directory = disk.data() + (17 * 21 + 1) * 256;  // track 18 sector 1
  directory[1] = 0xFF;
  directory[2] = 0x82;
  directory[3] = 17;
  std::fill_n(directory + 5, 16, 0xA0);
  std::copy_n("DISK", 4, directory + 5);
  std::uint8_t* data = disk.data() + 16 * 21 * 256;  // track 17 sector 0
  data[1] = static_cast<std::uint8_t>(program.size() + 1);
  std::copy(program.begin(), program.end(), data + 2);
  return disk;
}

// The same reading on every system, from an archive libarchive wrote: programs, a disk image
// unpacked in its place, a bomb refused.
TEST(ArchiveWrittenByLibarchiveTest, ProgramsDiskAndBomb) {
  const Bytes zip = WriteZip({{"hello.prg", Pattern(600, 1)},
                              {"disks/games.d64", OneProgramDisk(Pattern(100, 2))},
                              {"zeros.prg", {}, 64 << 20},
                              {"last.prg", Pattern(70000, 3)}});
  MemoryStore store;
  UnpackBudget budget;
  const auto contents = ReadArchive(InMemory("a.zip", zip), ArchiveLayers::Any, store, budget);
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(
      NamesAndBytes(*contents),
      (std::vector<std::pair<std::string, Bytes>>{
          {"HELLO", Pattern(600, 1)}, {"DISK", Pattern(100, 2)}, {"LAST", Pattern(70000, 3)}}));
  EXPECT_EQ(NoteTexts(*contents),
            std::vector<std::string>{
                "a.zip: zeros.prg unpacks to more than 1000 times its packed size, skipped"});
}

}  // namespace
}  // namespace zuv::test
