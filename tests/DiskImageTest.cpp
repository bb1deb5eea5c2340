/*
 * Checks that disk images are read into their programs, names and notes. Sound images come from
 * cc1541, run in a temporary directory, and cover D64, D71 and D81, with and without error bytes
 * appended. Damaged ones are built sector by sector with DiskFixture, since their chains and names
 * have to be wrong in one chosen way. Both go through ReadDiskImage from memory, and the entries
 * are then read back in full, so a wrong chain shows up as wrong bytes and not just as a wrong
 * list.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "collections/DiskImage.h"
#include "tests/CollectionsSupport.h"

namespace zuv::test {
namespace {

using collections::ReadDiskImage;

struct Program {
  std::string name;  // as the disk stores it: the writer makes it upper case
  std::size_t size;
};

// One image to write and what to put in it. The count of error bytes has to match the disk, one
// for each 256-byte sector: 174848 / 256 = 683 for 35 tracks, and twice that, 1366, for a D71.
struct WrittenDisk {
  const char* what;
  const char* file;     // the image's name: its extension tells cc1541 the kind
  const char* options;  // more of cc1541's options
  std::size_t errorBytes;
  std::vector<Program> programs;
};

// cc1541 takes small ASCII letters for the machine's capitals.
std::string Lower(std::string name) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

void PrintTo(const WrittenDisk& c, std::ostream* out) {
  *out << c.what;
}

class WrittenDiskTest : public ::testing::TestWithParam<WrittenDisk> {};

// Disks written by cc1541 from files: the entries are the files, in the directory's order,
// under their names, a SEQ file and a file left open skipped with a line each.
TEST_P(WrittenDiskTest, GivesTheProgramsPutIn) {
  const WrittenDisk& disk = GetParam();
  TempDir dir;
  std::string command = std::string("cc1541 -q ") + disk.options;
  std::vector<std::pair<std::string, Bytes>> expected;
  for (std::size_t i = 0; i < disk.programs.size(); ++i) {
    const Program& program = disk.programs[i];
    const std::string file = "p" + std::to_string(i);
    // The seed changes with the index, so that two programs swapped or mixed up by the reader
    // would not compare equal.
    dir.Write(file, Pattern(program.size, static_cast<std::uint8_t>(i * 7)));
    // Quoted because names such as ONE BLOCK hold blanks and the command goes through the shell.
    command += " -f " + Quote(Lower(program.name)) + " -w " + file;
    expected.emplace_back(program.name, Pattern(program.size, static_cast<std::uint8_t>(i * 7)));
  }
  dir.File("text", 300);
  // Two files that must not come out: a SEQ file, and a program that -O leaves open. The type is
  // set back to PRG in between, so that HALF is skipped for being open and not for its type.
  command += " -T SEQ -f notes -w text -T PRG -O -f half -w text ";
  command += disk.file;
  if (!RunIn(dir, command)) GTEST_SKIP() << "cc1541 is not installed";
  Bytes image = ReadAll(dir / disk.file);
  // Appended by the test, after cc1541 has written the image; a count of 0 leaves it as it was.
  image.insert(image.end(), disk.errorBytes, 0x01);

  // The image is called games.d64 whatever its real kind, so a D71 or D81 here can only be
  // recognized by its length. The name also opens the notes and origins checked below.
  const auto contents = ReadDiskImage(InMemory("games.d64", image));
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(NamesAndBytes(*contents), expected);
  EXPECT_EQ(NoteTexts(*contents), (std::vector<std::string>{
                                      "games.d64: NOTES is SEQ, skipped",
                                      "games.d64: HALF was never closed, skipped",
                                  }));
  for (const SourceEntry& entry : contents->entries) {
    EXPECT_EQ(entry.kind, EntryKind::Program);
    EXPECT_EQ(entry.origin, "games.d64: " + entry.name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WrittenDiskTest,
    ::testing::Values(
        WrittenDisk{"d64",
                    "d.d64",
                    "",
                    0,
                    {{"HELLO", 602}, {"EMPTY", 2}, {"ONE BLOCK", 254}, {"SIXTEEN CHARS 16", 9000}}},
        WrittenDisk{"d64_error_bytes", "d.d64", "", 683, {{"GAME", 20000}, {"B", 255}}},
        // Past track 35: a program bigger than a 35-track disk holds.
        WrittenDisk{"d64_40_tracks", "d.d64", "-4", 0, {{"BIG", 172000}, {"SMALL", 500}}},
        WrittenDisk{"d64_40_tracks_error_bytes", "d.d64", "-4", 768, {{"GAME", 3000}}},
        // Past the first side.
        WrittenDisk{"d71", "d.d71", "", 0, {{"SIDE TWO", 200000}, {"X", 100}}},
        WrittenDisk{"d71_error_bytes", "d.d71", "", 1366, {{"X", 100}}},
        WrittenDisk{"d81", "d.d81", "", 0, {{"LARGE", 400000}, {"AFTER", 1000}}},
        WrittenDisk{"d81_error_bytes", "d.d81", "", 3200, {{"AFTER", 1000}}}),
    [](const auto& one) { return std::string(one.param.what); });

// A 35-track disk written sector by sector, for the damage no writer makes.
class DiskFixture {
 public:
  // Parentheses make this a count: 683 sectors of 256 zero bytes.
  DiskFixture() : bytes_(174848) {
    // The directory's first sector, ending the chain.
    Sector(18, 1)[0] = 0;
    // A link to track 0 ends a chain, and the second byte then tells the last byte in use, here
    // the whole sector.
    Sector(18, 1)[1] = 0xFF;
  }

  // Tracks count from 1 and sectors from 0. Neither is checked, so both must exist on a 35-track
  // disk; addresses off the disk may only be written as link values.
  std::uint8_t* Sector(int track, int sector) {
    static const std::size_t kSectors[] = {21, 19, 18, 17};
    std::size_t index = 0;
    // Adds up the sectors of the tracks before this one: 21 each on tracks 1-17, 19 on 18-24, 18
    // on 25-30 and 17 from 31. Track 18 sector 1 is thus sector 17 * 21 + 1 = 358, at byte 91648.
    for (int t = 1; t < track; ++t) index += kSectors[t <= 17 ? 0 : t <= 24 ? 1 : t <= 30 ? 2 : 3];
    return bytes_.data() + (index + static_cast<std::size_t>(sector)) * 256;
  }
  // Entry `slot` (0-7) of the directory sector at (18, dirSector).
  void Entry(int slot, const Bytes& name, int track, int sector, int dirSector = 1) {
    std::uint8_t* entry = Sector(18, dirSector) + slot * 32;
    // Marks a closed PRG file. Bytes 0 and 1 of the entry are left alone, because in slot 0 they
    // are the directory sector's own link.
    entry[2] = 0x82;
    entry[3] = static_cast<std::uint8_t>(track);
    entry[4] = static_cast<std::uint8_t>(sector);
    // The padding goes in first and the name over it, so a shorter name ends in 0xA0. The name may
    // have at most 16 bytes, or it would run past its field.
    std::fill_n(entry + 5, 16, 0xA0);
    std::copy(name.begin(), name.end(), entry + 5);
  }
  // A file of one sector holding `data` (at most 254 bytes).
  void OneSector(int track, int sector, const Bytes& data) {
    // The data starts at byte 2, so its last byte has the index size + 1: six bytes end at 7, and
    // 254 fill the sector with 255.
    Link(track, sector, 0, static_cast<int>(data.size() + 1));
    std::copy(data.begin(), data.end(), Sector(track, sector) + 2);
  }
  // Takes any target unchecked, which is how the damage cases point chains at tracks and sectors
  // that don't exist.
  void Link(int track, int sector, int toTrack, int toSector) {
    Sector(track, sector)[0] = static_cast<std::uint8_t>(toTrack);
    Sector(track, sector)[1] = static_cast<std::uint8_t>(toSector);
  }
  const test::Bytes& Image() const { return bytes_; }

 private:
  test::Bytes bytes_;
};

// One way to damage the disk, with the names and notes that must result, both in order.
struct Damage {
  const char* what;
  std::function<void(DiskFixture&)> make;
  std::vector<std::string> names;  // the entries that still come out
  std::vector<std::string> notes;
};

void PrintTo(const Damage& c, std::ostream* out) {
  *out << c.what;
}

class DamagedDiskTest : public ::testing::TestWithParam<Damage> {};

// Each disk holds GOOD, one sector at track 17 sector 0, in slot 0, and the damage after it.
TEST_P(DamagedDiskTest, SaysWhatIsDamagedAndGivesTheRest) {
  DiskFixture disk;
  disk.Entry(0, Text("GOOD"), 17, 0);
  disk.OneSector(17, 0, Text("\x01\x08good"));
  // Runs after GOOD is in place, so that the damage can also change the directory's links.
  GetParam().make(disk);

  const auto contents = ReadDiskImage(InMemory("bad.d64", disk.Image()));
  ASSERT_TRUE(contents) << contents.Reason();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : NamesAndBytes(*contents)) {
    names.push_back(name);
    // Being listed is not enough: GOOD must keep its own bytes beside the damaged file.
    if (name == "GOOD") {
      EXPECT_EQ(bytes, Text("\x01\x08good"));
    }
  }
  EXPECT_EQ(names, GetParam().names);
  EXPECT_EQ(NoteTexts(*contents), GetParam().notes);
  for (const ContainerNote& note : contents->notes) {
    EXPECT_EQ(note.kind, ContainerNote::Kind::Damaged);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedDiskTest,
    ::testing::Values(
        Damage{"chain_loops",
               [](DiskFixture& d) {
                 d.Entry(1, Text("LOOP"), 1, 0);
                 d.Link(1, 0, 1, 10);
                 // Back to the first sector, so following the links would never end. The note
                 // names the sector met for the second time.
                 d.Link(1, 10, 1, 0);
               },
               {"GOOD"},
               {"bad.d64: LOOP: its chain loops at track 1 sector 0, skipped"}},
        Damage{"track_0",
               [](DiskFixture& d) { d.Entry(1, Text("ZERO"), 0, 5); },
               {"GOOD"},
               {"bad.d64: ZERO: its chain leads to track 0 sector 5, which the disk doesn't "
                "have, skipped"}},
        Damage{"track_36_of_35",
               [](DiskFixture& d) {
                 d.Entry(1, Text("FAR"), 35, 0);
                 // The file starts on a track that exists, so the bad address is found only when
                 // its chain is followed.
                 d.Link(35, 0, 36, 0);
               },
               {"GOOD"},
               {"bad.d64: FAR: its chain leads to track 36 sector 0, which the disk doesn't "
                "have, skipped"}},
        Damage{"sector_past_its_track",
               [](DiskFixture& d) {
                 d.Entry(1, Text("PAST"), 17, 1);
                 // On a linear count this would be track 19 sector 0, well inside the image, so a
                 // check against the image's length alone would miss it.
                 d.Link(17, 1, 18, 19);  // track 18 has sectors 0-18
               },
               {"GOOD"},
               {"bad.d64: PAST: its chain leads to track 18 sector 19, which the disk doesn't "
                "have, skipped"}},
        Damage{"directory_loops",
               [](DiskFixture& d) {
                 d.Link(18, 1, 18, 4);
                 d.Link(18, 4, 18, 1);
                 // In the directory's second sector, which is read before the link back to the
                 // first is met; the entries found by then are kept.
                 d.Entry(0, Text("LATER"), 17, 2, 4);
                 d.OneSector(17, 2, Text("\x01\x08later"));
               },
               {"GOOD", "LATER"},
               {"bad.d64: the directory loops at track 18 sector 1; the files after it are not "
                "read"}},
        Damage{"directory_leaves_the_disk",
               [](DiskFixture& d) { d.Link(18, 1, 41, 0); },
               {"GOOD"},
               {"bad.d64: the directory leads to track 41 sector 0, which the disk doesn't "
                "have; the files after it are not read"}},
        Damage{"name_of_sixteen_a0",
               [](DiskFixture& d) {
                 // The file's sector is sound, so the name alone is the reason to skip it. Slot 1
                 // is called file 2, as the note counts from 1.
                 d.Entry(1, Bytes(16, 0xA0), 17, 3);
                 d.OneSector(17, 3, Text("\x01\x08"));
               },
               {"GOOD"},
               {"bad.d64: file 2 has no name (only 0xA0 padding), skipped"}}),
    [](const auto& one) { return std::string(one.param.what); });

TEST(DiskImageTest, RefusesALengthOfNoDisk) {
  // One byte less than a 35-track image, so a length that is merely close is refused too.
  const auto contents = ReadDiskImage(InMemory("short.d64", Bytes(174847)));
  ASSERT_FALSE(contents);
  EXPECT_FALSE(contents.Reason().empty());
}

// A name cut at its first 0xA0, as the drive does: what follows is shown after the quotes.
TEST(DiskImageTest, NameEndsAtItsFirstPadding) {
  DiskFixture disk;
  Bytes name = Text("RUN");
  name.push_back(0xA0);
  for (char c : std::string(",8,1")) name.push_back(static_cast<std::uint8_t>(c));
  // Only 8 of the name's 16 bytes are given; Entry fills the rest with 0xA0, so the name has
  // padding both before and after the ,8,1.
  disk.Entry(0, name, 17, 0);
  disk.OneSector(17, 0, Text("\x01\x08"));
  const auto contents = ReadDiskImage(InMemory("a.d64", disk.Image()));
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->entries.size(), 1u);
  EXPECT_EQ(contents->entries[0].name, "RUN");
}

}  // namespace
}  // namespace zuv::test
