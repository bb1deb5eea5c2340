/*
 * Builds T64 tape images in memory and checks which programs ReadTapeImage finds in them, with
 * what bytes and what notes. A list of TapeFile goes through WriteTape to become an image, and the
 * entries read from it are compared with what Loaded makes of the same start address and data. A
 * file's end address or data offset can be set wrong on purpose, to see it mended or the file
 * skipped. One test compares the result with the files cbmconvert extracts, and is skipped where
 * that tool can't be run.
 */
#include <gtest/gtest.h>

#include <optional>

#include "collections/TapeImage.h"
#include "tests/CollectionsSupport.h"

namespace zuv::test {
namespace {

using collections::ReadTapeImage;

// One directory entry with its data. The defaults describe a sound program, so a case spells out
// only what it sets differently.
struct TapeFile {
  TapeFile(Bytes stored, std::uint16_t from, std::optional<std::uint16_t> to, Bytes bytes,
           std::uint8_t entryKind = 1, std::uint8_t fileType = 0x82,
           std::optional<std::uint32_t> at = std::nullopt)
      : name(std::move(stored)),
        start(from),
        end(to),
        data(std::move(bytes)),
        kind(entryKind),
        type(fileType),
        offset(at) {}
  Bytes name;  // 16 bytes as stored, padding included
  std::uint16_t start;
  std::optional<std::uint16_t> end;  // none: the right one
  Bytes data;
  std::uint8_t kind;
  std::uint8_t type;
  std::optional<std::uint32_t> offset;  // none: where the writer puts it
};

// Gives exactly 16 bytes: a shorter name is filled with `pad`, a longer one would be cut.
Bytes Padded(const std::string& name, std::uint8_t pad = 0x20) {
  Bytes bytes = Text(name);
  bytes.resize(16, pad);
  return bytes;
}

// Lowest byte first: 0x0801 in width 2 is stored as 01 08. The bytes must be there already, as
// nothing is grown here.
void PutLe(Bytes& bytes, std::size_t at, std::uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A T64 as the emulators write it: the data of the files one after another after the directory.
Bytes WriteTape(const std::vector<TapeFile>& files) {
  // A 64-byte header and 32 bytes for each directory entry, all zero at first; the loop below
  // fills the entries and appends the data behind them.
  Bytes tape(64 + 32 * files.size());
  const std::string signature = "C64 tape image file";
  std::copy(signature.begin(), signature.end(), tape.begin());
  PutLe(tape, 32, 0x0101, 2);
  // The directory's capacity and, next to it, the entries in use: the same number, as no slot is
  // left over.
  PutLe(tape, 34, static_cast<std::uint32_t>(files.size()), 2);
  PutLe(tape, 36, static_cast<std::uint32_t>(files.size()), 2);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TapeFile& file = files[i];
    const std::size_t at = 64 + 32 * i;
    tape[at] = file.kind;
    tape[at + 1] = file.type;
    PutLe(tape, at + 2, file.start, 2);
    // The end address is the one after the last byte: 100 bytes from $0801 end at $0865.
    PutLe(tape, at + 4, file.end.value_or(file.start + file.data.size()), 2);
    // The size so far is where this file's data will start, because the data is appended at the
    // end of this same round. With two files the first starts at 64 + 2 * 32 = 128. Appending
    // before this line would make the offset point past the data.
    PutLe(tape, at + 8, file.offset.value_or(static_cast<std::uint32_t>(tape.size())), 4);
    // The name must be at most 16 bytes, as Padded makes it; a longer one would run into the next
    // entry.
    std::copy(file.name.begin(), file.name.end(), tape.begin() + static_cast<long>(at + 16));
    tape.insert(tape.end(), file.data.begin(), file.data.end());
  }
  return tape;
}

// A program's bytes as the machine loads them: its start address, then its data.
Bytes Loaded(std::uint16_t start, const Bytes& data) {
  Bytes bytes;
  bytes.reserve(2 + data.size());
  bytes.push_back(static_cast<std::uint8_t>(start));
  bytes.push_back(static_cast<std::uint8_t>(start >> 8));
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// `entries` and `notes` are what the reader should give, in the order of the tape's directory.
struct TapeCase {
  const char* what;
  std::vector<TapeFile> files;
  std::vector<std::pair<std::string, Bytes>> entries;
  std::vector<std::string> notes;
};

// GoogleTest finds this by the argument's namespace and uses it to print a failing case by name.
void PrintTo(const TapeCase& c, std::ostream* out) {
  *out << c.what;
}

class TapeImageTest : public ::testing::TestWithParam<TapeCase> {};

// A tape with nothing to take is still a tape: the "no_programs" case has to open, with no entries
// and with its notes.
TEST_P(TapeImageTest, GivesItsProgramsMendingTheirEnds) {
  const auto contents = ReadTapeImage(InMemory("t.t64", WriteTape(GetParam().files)));
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(NamesAndBytes(*contents), GetParam().entries);
  EXPECT_EQ(NoteTexts(*contents), GetParam().notes);
}

// The images are small enough to check by hand. In "no_programs" four entries take 64 + 4 * 32 =
// 192 bytes and two files add 4 each, which gives the 200 in the last note. FREE, of entry kind 0,
// is passed over without a note. The names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TapeImageTest,
    ::testing::Values(
        TapeCase{
            "sound",
            {{Padded("GAME"), 0x0801, {}, Pattern(3000)},
             {Padded("TOOL", 0xA0), 0xC000, {}, Pattern(10, 5)}},
            {{"GAME", Loaded(0x0801, Pattern(3000))}, {"TOOL", Loaded(0xC000, Pattern(10, 5))}},
            {}},
        // The fault of old converters: every end address the same.
        TapeCase{
            "end_address_past_the_data",
            {{Padded("FIRST"), 0x0801, 0xC3C6, Pattern(100)},
             {Padded("SECOND"), 0x0801, 0xC3C6, Pattern(50, 1)}},
            {{"FIRST", Loaded(0x0801, Pattern(100))}, {"SECOND", Loaded(0x0801, Pattern(50, 1))}},
            {"t.t64: FIRST: its end address $C3C6 disagrees with the 100 bytes of its data; "
             "taken as $0865",
             "t.t64: SECOND: its end address $C3C6 disagrees with the 50 bytes of its data; "
             "taken as $0833"}},
        TapeCase{"end_address_short_of_the_data",
                 {{Padded("ONLY"), 0x1000, 0x1004, Pattern(8)}},
                 {{"ONLY", Loaded(0x1000, Pattern(8))}},
                 {"t.t64: ONLY: its end address $1004 disagrees with the 8 bytes of its data; "
                  "taken as $1008"}},
        TapeCase{"no_programs",
                 {{Padded("DATA"), 0x0801, {}, Pattern(4), 1, 0x81},
                  {Padded("FROZEN"), 0x0801, {}, Pattern(4), 3},
                  {Padded("FREE"), 0x0801, {}, {}, 0},
                  {Padded("AWAY"), 0x0801, {}, {}, 1, 0x82, 100000}},
                 {},
                 {"t.t64: DATA is SEQ, skipped",
                  "t.t64: FROZEN is a memory snapshot, no program; skipped",
                  "t.t64: AWAY: its data would start at 100000, outside the tape image's 200 "
                  "bytes; skipped"}}),
    [](const auto& one) { return std::string(one.param.what); });

TEST(TapeImageTest, RefusesWhatIsNoTapeImage) {
  const auto contents = ReadTapeImage(InMemory("x.t64", Pattern(100)));
  ASSERT_FALSE(contents);
  EXPECT_FALSE(contents.Reason().empty());
}

// The fixture's bytes as another reader sees them: cbmconvert takes the same files from it.
TEST(TapeImageTest, ReadsWhatCbmconvertReads) {
  TempDir dir;
  const std::vector<TapeFile> files = {{Padded("GAME"), 0x0801, {}, Pattern(3000)},
                                       {Padded("TOOL"), 0xC000, {}, Pattern(10, 5)}};
  dir.Write("t.t64", WriteTape(files));
  if (!RunIn(dir, "cbmconvert -N -t t.t64")) GTEST_SKIP() << "cbmconvert is not installed";
  const auto contents = ReadTapeImage(InMemory("t.t64", ReadAll(dir / "t.t64")));
  ASSERT_TRUE(contents);
  // Must hold before the entries are indexed below.
  ASSERT_EQ(contents->entries.size(), 2u);
  // The .prg files start with the load address, so the entry's bytes must include it too.
  EXPECT_EQ(ReadEntry(*contents->entries[0].bytes), ReadAll(dir / "game.prg"));
  EXPECT_EQ(ReadEntry(*contents->entries[1].bytes), ReadAll(dir / "tool.prg"));
}

}  // namespace
}  // namespace zuv::test
