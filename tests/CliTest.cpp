// Runs the built zuvimage as a user would, on temporary folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "image/ImageReader.h"
#include "listing/PngFile.h"
#include "tests/CollectionsSupport.h"
#include "tests/ToolRunner.h"

namespace zuv {
namespace {

using test::Bytes;
using test::ReadAll;
using test::Slice;
using test::TempDir;
using test::ToolRun;
using test::Zuvimage;

// The names in an image's directory, in its order.
std::vector<std::string> EntryNames(std::istream& image) {
  // The listing is an entry of its own, named "$", so the names returned for a built image begin
  // with "$" before those of the sources. No length is passed with the stream, which is why the
  // callers can hand over a plain string stream.
  std::vector<std::string> names;
  for (const DirectoryItem& item : ReadImage(image, std::nullopt).entries) {
    names.push_back(item.name);
  }
  return names;
}

// The pixels of a PNG file; an empty picture when it is none.
listing::Picture PixelsOf(const std::string& path) {
  // A failed decode is not reported here but turned into a picture of width 0. A caller that
  // compares two results therefore has to make sure that at least one of them is a real picture.
  const Result<listing::Picture> picture = listing::DecodePng(ReadAll(path));
  return picture ? *picture : listing::Picture{};
}

// Two empty pictures count as equal, so two files that both fail to decode would pass. The test
// below asserts that the golden picture has a width above 0 before it relies on this comparison.
bool SamePixels(const listing::Picture& a, const listing::Picture& b) {
  return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// The picture of a built image's listing is the one looked at (tests/listing), scaled.
TEST(Cli, ListDrawsTheListingAsAPngFile) {
  TempDir dir;
  // The sizes are part of the golden picture, since the listing shows them as counts of 254-byte
  // blocks: 1 byte makes 1 block, and 40 * 254 = 10160 bytes fill exactly 40. Another size here or
  // another header below would no longer match header.png.
  dir.File("hello.prg", 1);
  dir.File("collection.zuv", 40 * 254);
  ASSERT_EQ(Zuvimage(dir, {"build", "--header", "GAMES 1986", "-o", "out.zuv", "hello.prg",
                           "collection.zuv"})
                .status,
            0);
  const listing::Picture golden = PixelsOf(ZUV_GOLDEN_DIR "/header.png");
  ASSERT_GT(golden.width, 0);

  ToolRun run = Zuvimage(dir, {"list", "out.zuv", "--png", "one.png", "--scale", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Both streams are joined so that one check covers them: a successful export says nothing at
  // all.
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_TRUE(SamePixels(PixelsOf(dir / "one.png"), golden));

  // Without --scale the picture is drawn at twice the size of the golden one, in both directions.
  run = Zuvimage(dir, {"list", "out.zuv", "--png", "two.png"});
  EXPECT_EQ(run.status, 0) << run.err;
  const listing::Picture two = PixelsOf(dir / "two.png");
  EXPECT_EQ(two.width, golden.width * 2);
  EXPECT_EQ(two.height, golden.height * 2);

  // A scale of 5 is a usage error, hence status 2 and not 1, and it must be refused before the
  // output file is created.
  run = Zuvimage(dir, {"list", "out.zuv", "--png", "five.png", "--scale", "5"});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "five.png"));
}

// Containers among the sources: each one file with a line saying what --unpack adds; with
// --unpack their programs, where their paths sort, the line of what was skipped said.
TEST(Cli, UnpackTakesTheProgramsOutOfContainers) {
  TempDir dir;
  // The 300 patterned bytes are the program inside the container. The seed 7 keeps them apart from
  // other test data, so the last check of this test can recognise them in the unpacked image.
  dir.Write("hello.p00", test::Pc64File("HELLO", test::Pattern(300, 7)));
  dir.Write("notes.s00", test::Pc64File("NOTES", test::Pattern(20)));
  dir.File("a.prg", 10);
  ToolRun run = Zuvimage(dir, {"build", "-o", "whole.zuv", "hello.p00", "notes.s00", "a.prg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "zuvimage: hello.p00 is a PC64 file: stored as one file; --unpack adds its program\n"
            "zuvimage: notes.s00 is a PC64 file: stored as one file; it holds no programs\n"
            "zuvimage: Image saved!\n");
  const Bytes built = ReadAll(dir / "whole.zuv");
  std::istringstream whole(std::string(built.begin(), built.end()));
  // Stored whole, a container keeps its extension in the entry's name, while "a.prg" becomes just
  // "A". The sources were given with a.prg last, and the directory has it first because the
  // entries are sorted by path.
  EXPECT_EQ(EntryNames(whole), (std::vector<std::string>{"$", "A", "HELLO.P00", "NOTES.S00"}));

  run =
      Zuvimage(dir, {"build", "--unpack", "-o", "unpacked.zuv", "hello.p00", "notes.s00", "a.prg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "zuvimage: " + (dir / "notes.s00") +
                         ": NOTES is SEQ, no program; skipped\nzuvimage: Image saved!\n");
  const Bytes image = ReadAll(dir / "unpacked.zuv");
  std::istringstream unpacked(std::string(image.begin(), image.end()));
  // The sequential file leaves no entry behind, and the name HELLO no longer has an extension, as
  // the program has taken the container's place.
  EXPECT_EQ(EntryNames(unpacked), (std::vector<std::string>{"$", "A", "HELLO"}));
  // The first file slot begins at 16384 * 2 = 0x8000, behind the directory area and the listing. A
  // has 10 bytes and fills one slot of 512, so HELLO starts 512 further on. Finding the bare
  // pattern there shows that the container's own header was stripped.
  EXPECT_EQ(Slice(image, 16384 * 2 + 512, 300), test::Pattern(300, 7));
}

// The sources come in reverse order and with "." and ".." in their paths. The image still has GAME
// before TOOLS, under plain names.
TEST(Cli, BuildsTheImageFromRelativePaths) {
  TempDir dir;
  dir.File("A/GAME.PRG", 1000);
  dir.File("A/TOOLS.ZUV", 70000);
  const ToolRun run = Zuvimage(dir, {"build", "-o", "out.zuv", "A/./TOOLS.ZUV", "A/../A/GAME.PRG"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "zuvimage: Image saved!\n");
  const Bytes image = ReadAll(dir / "out.zuv");
  // The size follows from slots rounded up to 512 bytes: 32768 for directory area and listing,
  // 1024 for the 1000 bytes of GAME, and 70144 for the 70000 bytes of TOOLS, 103936 together.
  ASSERT_EQ(image.size(), 103936u);
  // A directory record is a length byte, the name, a 32-bit offset and a 16-bit length, both with
  // the high byte first. The slice skips the 8 bytes of the "$" record. In TOOLS the top bit of
  // the offset marks a nested image, so 0x80008400 means offset 0x8400, and the length holds just
  // the low 16 bits: 70000 - 65536 = 4464 = 0x1170. The byte 0xFF ends the directory.
  EXPECT_EQ(Slice(image, 8, 24),
            (Bytes{0x04, 'G', 'A', 'M', 'E', 0x00, 0x00, 0x80, 0x00, 0x03, 0xE8, 0x05,
                   'T',  'O', 'O', 'L', 'S', 0x80, 0x00, 0x84, 0x00, 0x11, 0x70, 0xFF}));
}

// A set file's rows, relative to its folder: by path the same image as the paths give; as
// listed, the listing first and the rows in their order under the names they give; further
// sources follow the rows, --header stands over the set's; a set that can't be read builds
// nothing.
TEST(Cli, BuildsTheImageOfACardSet) {
  TempDir dir;
  // The two files differ in size and seed, so a mix-up of their order or content changes the
  // image.
  dir.File("games/b.prg", 300, 1);
  dir.File("games/a.prg", 600, 2);
  dir.File("more.prg", 10, 3);
  dir.Write("sets/path.zuvset", test::Text(R"({"version": 1, "header": "GAMES",
    "rows": [{"source": "../games/b.prg"}, {"source": "../games/a.prg"}]})"));
  dir.Write("sets/listed.zuvset", test::Text(R"({"version": 1, "header": "GAMES",
    "order": "as listed", "rows": [{"source": "../games/b.prg", "name": "BOULDER DASH"},
    {"source": "../games/a.prg"}]})"));
  ASSERT_EQ(
      Zuvimage(dir, {"build", "--header", "GAMES", "-o", "plain.zuv", "games/a.prg", "games/b.prg"})
          .status,
      0);
  ToolRun run = Zuvimage(dir, {"build", "--set", "sets/path.zuvset", "-o", "path.zuv"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The set names b before a and gives no order, so its rows are sorted by path as loose sources
  // are. Comparing whole files also covers the header, which comes from the set on one side and
  // from the option on the other.
  EXPECT_EQ(ReadAll(dir / "path.zuv"), ReadAll(dir / "plain.zuv"));

  run = Zuvimage(dir, {"build", "--set", "sets/listed.zuvset", "-o", "listed.zuv", "more.prg",
                       "--header", "MINE"});
  EXPECT_EQ(run.status, 0) << run.err;
  const Bytes image = ReadAll(dir / "listed.zuv");
  // The 40 bytes hold the records of "$", BOULDER DASH and A, and the start of MORE. The 300 bytes
  // (0x012C) at 0x8000 take a slot of 512, so A starts at 0x8200; its 600 bytes (0x0258) take
  // 1024, which would put MORE at 0x8600. BOULDER DASH standing before A shows that the rows kept
  // their listed order.
  EXPECT_EQ(
      Slice(image, 0, 40),
      (Bytes{0x01, '$',  0x00, 0x00, 0x40, 0x00, 0x00, 0x8E, 0x0C, 'B',  'O',  'U',  'L',  'D',
             'E',  'R',  ' ',  'D',  'A',  'S',  'H',  0x00, 0x00, 0x80, 0x00, 0x01, 0x2C, 0x01,
             'A',  0x00, 0x00, 0x82, 0x00, 0x02, 0x58, 0x04, 'M',  'O',  'R',  'E'}));
  // The header's text starts 7 bytes into the listing: two bytes of load address, two of line
  // link, two of line number and the reverse-video code 0x12 come before it.
  EXPECT_EQ(Slice(image, 0x4000 + 7, 4), test::Text("MINE"));

  // The rows are looked up beside the set file, in sets/, where neither source exists. The message
  // has to name the full path and the row that failed first.
  dir.Write("sets/gone.zuvset",
            test::Text(R"({"version": 1, "rows": [{"source": "a.prg"}, {"source": "x.prg"}]})"));
  run = Zuvimage(dir, {"build", "--set", "sets/gone.zuvset", "-o", "gone.zuv"});
  EXPECT_EQ(run.status, 1);
  const std::string gone = "zuvimage: couldn't open " + (dir / "sets/a.prg") + "! (row 1: ";
  // Just the start is compared, because the rest of the line is the system's wording.
  EXPECT_EQ(run.err.substr(0, gone.size()), gone);
  run = Zuvimage(dir, {"build", "--set", "sets/nothing.zuvset", "-o", "gone.zuv"});
  EXPECT_EQ(run.status, 1);
  // 37 is the length of the expected text, its trailing space included; the path and the reason
  // that follow are left open.
  EXPECT_EQ(run.err.substr(0, 37), "zuvimage: couldn't read the card set ");
  // One check serves both failed builds, since they name the same output file.
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.zuv"));
}

// A row's entry is taken out of a disk written by cc1541 and named as the row says: the image is
// the one the loose file of that name gives.
TEST(Cli, ASetTakesAnEntryOfADiskWrittenElsewhere) {
  TempDir dir;
  dir.File("first.prg", 700, 1);
  dir.File("two.prg", 900, 2);
  // The disk comes from a separate program, so the tool's reader is tested against a disk it did
  // not write itself. When the command can't be run, the test is skipped and does not fail.
  if (!test::RunIn(dir, "cc1541 -q -f first -w first.prg -f second -w two.prg disk.d64")) {
    GTEST_SKIP() << "cc1541 is not installed";
  }
  dir.Write("disk.zuvset", test::Text(R"({"version": 1, "rows": [{"source": "disk.d64",
    "entry": "SECOND", "name": "TWO"}]})"));
  ToolRun run = Zuvimage(dir, {"build", "--set", "disk.zuvset", "-o", "set.zuv"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "loose.zuv", "two.prg"}).status, 0);
  // The files are equal only if the entry's bytes, its new name TWO and the default header all
  // agree. The 700-byte first program on the disk must not get in.
  EXPECT_EQ(ReadAll(dir / "set.zuv"), ReadAll(dir / "loose.zuv"));
}

// An image kept as a set builds its own bytes again: its entries in its order, a name it holds
// twice and a nested image included. Bytes that are no image make no set.
TEST(Cli, AnImageKeptAsASetBuildsTheSameImage) {
  TempDir dir;
  dir.File("one/hello.prg", 300, 1);
  dir.File("two/hello.prg", 200, 2);
  dir.File("tools.zuv", 70000, 3);
  // This empty file is here for its folder: the set is saved to sets/ further down. Keeping the
  // set in another folder than the card also tests that its sources are found relative to the set
  // file.
  dir.File("sets/notes.txt", 0);
  // Both hello.prg files become entries named HELLO, so a set that found its entries by name alone
  // could take the first one twice. Their sizes, 300 and 200, and their seeds would show it.
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "card.zuv", "--header", "KEPT", "one/hello.prg",
                           "two/hello.prg", "tools.zuv"})
                .status,
            0);
  ToolRun run = Zuvimage(dir, {"set", "card.zuv", "-o", "sets/card.zuvset"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The image has four entries, but the listing "$" is made anew by each build and gets no row,
  // which leaves 3.
  EXPECT_EQ(run.err, "zuvimage: card set saved, 3 rows\n");
  run = Zuvimage(dir, {"build", "--set", "sets/card.zuvset", "-o", "again.zuv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(dir / "again.zuv"), ReadAll(dir / "card.zuv"));

  run = Zuvimage(dir, {"set", "one/hello.prg", "-o", "no.zuvset"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no card set saved"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "no.zuvset"));
}

// Options stand before, between or after the sources, and `--` ends them: each line of a group
// builds the same image as the group's first, with the group's entries.
TEST(Cli, OptionsAndSourcesInAnyOrder) {
  TempDir dir;
  dir.File("a.prg", 300);
  dir.File("b.prg", 700);
  dir.File("write", 10);
  dir.File("-x.prg", 20);
  // The lines of a group are different spellings of one request; the entries are texts that must
  // appear in the listing of the first image. Names are searched with their quotes, so that "A"
  // can't match a letter in some other word.
  struct Group {
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> entries;
  };
  for (const Group& group : std::vector<Group>{
           {{{"build", "-o", "out.zuv", "--header", "HI", "a.prg", "b.prg"},
             {"build", "a.prg", "-oout.zuv", "b.prg", "--header=HI"},
             {"build", "b.prg", "--output=out.zuv", "a.prg", "--header", "HI"},
             {"build", "--header", "HI", "-o", "out.zuv", "--", "b.prg", "a.prg"}},
            {"\"A\"", "\"B\"", "HI"}},
           {{{"build", "-o", "out.zuv", "--", "write", "-x.prg", "a.prg"},
             {"build", "-oout.zuv", "--", "-x.prg", "write", "a.prg"}},
            {"\"-X\"", "\"A\"", "\"WRITE\""}},
       }) {
    // It is empty only until the first line of the group has been built, and that is how the loop
    // tells the line that sets the reference from those compared with it.
    Bytes first;
    for (const std::vector<std::string>& line : group.lines) {
      const ToolRun run = Zuvimage(dir, line);
      // This has to be an assertion that stops the test. All lines write to the same out.zuv, so
      // after a failed build the file of the line before would be compared and would match.
      ASSERT_EQ(run.status, 0) << testing::PrintToString(line) << run.err;
      const Bytes image = ReadAll(dir / "out.zuv");
      if (first.empty()) {
        first = image;
        const ToolRun list = Zuvimage(dir, {"list", "out.zuv"});
        for (const std::string& entry : group.entries) {
          EXPECT_NE(list.out.find(entry), std::string::npos) << entry << " in " << list.out;
        }
      } else {
        EXPECT_EQ(image, first) << testing::PrintToString(line);
      }
    }
  }
}

// The header is stored as Latin-1 whatever the locale's encoding; what has no Latin-1 form is
// refused before anything is written.
TEST(Cli, HeaderIsTakenAsLatin1FromTheLocale) {
  if (test::kOnWindows) GTEST_SKIP() << "locales chosen through the shell";
  TempDir dir;
  struct Case {
    std::string locale;
    std::string header;
    Bytes stored;  // empty: refused
  };
  // In UTF-8 the bytes C3 A9 and C3 BF are the characters E9 and FF, one stored byte each. The
  // euro sign is valid UTF-8 but has no Latin-1 form. A lone E9 is invalid UTF-8, and in the C
  // locale it is refused as well, while plain ASCII with a control byte passes.
  for (const Case& c :
       {Case{"C.UTF-8", "\x12MY \xc3\xa9\xc3\xbf", Bytes{0x12, 'M', 'Y', ' ', 0xE9, 0xFF}},
        Case{"C", "\x12PLAIN", test::Text("\x12PLAIN")}, Case{"C.UTF-8", "EURO \xe2\x82\xac", {}},
        Case{"C.UTF-8", "RAW \xe9", {}}, Case{"C", "RAW \xe9", {}}}) {
    const ToolRun run = Zuvimage(dir, {"build", "--header", c.header, "-o", "out.zuv"},
                                 "export LC_ALL=" + c.locale + ";");
    if (c.stored.empty()) {
      EXPECT_EQ(run.status, 2) << c.header;
      EXPECT_EQ(run.err, "zuvimage: --header: the text is not Latin-1 in this locale's encoding\n");
      EXPECT_FALSE(std::filesystem::exists(dir / "out.zuv"));
      continue;
    }
    EXPECT_EQ(run.status, 0) << c.header;
    EXPECT_EQ(Slice(ReadAll(dir / "out.zuv"), 0x4000 + 7, c.stored.size()), c.stored);
    // The next case may be one that is refused, and its check that no file exists would trip over
    // the image left by this one.
    std::filesystem::remove(dir / "out.zuv");
  }
}

// A folder is no refusal: it stands as a nested image of its files.
TEST(Cli, SourcesThatAreNotFilesAreRefused) {
  TempDir dir;
  dir.File("folder/a.prg", 10);
  const ToolRun folder = Zuvimage(dir, {"build", "-o", "folder.zuv", "folder"});
  EXPECT_EQ(folder.status, 0) << folder.err;
  const Bytes image = ReadAll(dir / "folder.zuv");
  std::istringstream in(std::string(image.begin(), image.end()));
  // The exact length is passed along with the stream, so the image is read as one that ends where
  // the file does.
  const ImageContents contents = ReadImage(in, image.size(), ImageEnd::AtLength);
  // The first entry is the listing, so the folder is entry 1, under its own name in upper case.
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[1].name, "FOLDER");
  EXPECT_TRUE(contents.entries[1].nested);
  std::vector<std::pair<std::string, std::string>> cases;
  // The reason is the text of a POSIX system, which is why the case is left out on Windows.
  if (!test::kOnWindows) cases.push_back({"missing", "No such file or directory"});
  // The FIFO must be recognised before it is opened for reading: with no writer at the other end,
  // such an open would wait and the test would hang. Where no FIFO can be made, the case is left
  // out.
  if (test::MakeFifo(dir / "fifo")) cases.push_back({"fifo", "it is not a regular file"});
  for (const auto& [name, reason] : cases) {
    const ToolRun run = Zuvimage(dir, {"build", "-o", "out.zuv", name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zuvimage: couldn't open " + (dir / name) + "! (" + reason + ")\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.zuv"));
  }
}

// Every write to /dev/full fails with "no space left", so the error path runs without a full disk.
// With --in-place the tool writes to the named file itself. The exact comparison also shows that
// "Image saved!" is not printed.
TEST(Cli, WriteFailureIsReportedAndNotSaved) {
  if (test::kOnWindows) GTEST_SKIP() << "/dev/full";
  TempDir dir;
  dir.File("a.prg", 100);
  const ToolRun run = Zuvimage(dir, {"build", "--in-place", "-o", "/dev/full", "a.prg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: couldn't write output file! (No space left on device)\n");
}

TEST(Cli, AnOldImageSurvivesAFailedSave) {
  if (test::kOnWindows) GTEST_SKIP() << "a file-size limit set in the shell";
  TempDir dir;
  dir.File("big.prg", 1 << 20);
  // The old file holds patterned bytes and is no real image. It just has to be there and come
  // through unchanged.
  const std::string old = dir.File("card.zuv", 5000, 3);
  const Bytes before = ReadAll(old);
  // A file-size limit of 64 KiB makes the writes fail part of the way through.
  const ToolRun run =
      Zuvimage(dir, {"build", "-o", "card.zuv", "big.prg"}, "trap '' XFSZ; ulimit -f 64;");
  // Going over the limit raises SIGXFSZ, which would kill the tool. The trap makes the shell
  // ignore it, the tool inherits that, and the write returns an error instead, which the tool can
  // report with status 1. The source of 1 MiB is far above the limit.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: couldn't write output file! (File too large)\n");
  EXPECT_EQ(ReadAll(old), before);
  // The list of names shows that the failed save left no partial or temporary file in the folder.
  EXPECT_EQ(test::FileNames(dir), (std::vector<std::string>{"big.prg", "card.zuv"}));
}

// The output replaces a file that is also read as a source, so its old content has to reach the
// image before it is lost. The copy in `a` is taken before the run, as the file itself is an image
// afterwards.
TEST(Cli, SavingOverOneOfTheSources) {
  TempDir dir;
  const Bytes a = ReadAll(dir.File("a.prg", 700, 1));
  dir.File("b.prg", 10, 2);
  const ToolRun run = Zuvimage(dir, {"build", "-o", "a.prg", "a.prg", "b.prg"});
  EXPECT_EQ(run.status, 0) << run.err;
  const Bytes image = ReadAll(dir / "a.prg");
  // 700 bytes take a slot of 1024 and 10 bytes one of 512, behind the 32768 bytes of directory
  // area and listing.
  ASSERT_EQ(image.size(), 32768u + 1024 + 512);
  EXPECT_EQ(Slice(image, 0x8000, 700), a);
}

// FNV-1a over every byte: one number to compare whole images by.
std::uint64_t Fingerprint(const Bytes& bytes) {
  std::uint64_t hash = 14695981039346656037u;
  // The xor comes before the multiplication; the other order gives a different hash. The product
  // wraps modulo 2 to the 64th, which is well defined for an unsigned type and so equal on every
  // system.
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211u;
  return hash;
}

// The same files give the same image wherever the tool runs: names with bytes above 127 (in the
// ANSI code page on Windows) in a folder named "J\xF6rg", a nested image, a source of 20 MiB.
TEST(Cli, ImagesAreTheSameOnEverySystem) {
  TempDir dir;
  dir.File("J\xF6rg/hello.prg", 1000, 1);
  dir.File("J\xF6rg/\xC4pfel.prg", 3000, 2);
  dir.File("J\xF6rg/disk.zuv", 70000, 3);
  dir.File("big.prg", 20 << 20, 4);
  const ToolRun run = Zuvimage(dir, {"build", "-o", "out.zuv", "big.prg", "J\xF6rg/hello.prg",
                                     "J\xF6rg/\xC4pfel.prg", "J\xF6rg/disk.zuv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes image = ReadAll(dir / "out.zuv");
  // The slots add up as 0x8000 + 0x11200 for DISK = 0x19200, + 0x400 for HELLO = 0x19600, + 0xC00
  // for the 3000 bytes = 0x1A200, + 0x1400000 for BIG = 0x141A200.
  ASSERT_EQ(image.size(), 0x141A200u);
  // The order is that of the path bytes taken as unsigned: "J" (0x4A) sorts before "b" (0x62), and
  // 0xC4 after "h". A signed comparison would put 0xC4 first. The length of BIG reads 0x0000,
  // since 20 MiB is a multiple of 65536 and the low 16 bits are all that is stored.
  EXPECT_EQ(Slice(image, 0, 54),
            (Bytes{0x01, '$',  0x00, 0x00, 0x40, 0x00, 0x00, 0xA6,                    // listing
                   0x04, 'D',  'I',  'S',  'K',  0x80, 0x00, 0x80, 0x00, 0x11, 0x70,  // nested
                   0x05, 'H',  'E',  'L',  'L',  'O',  0x00, 0x01, 0x92, 0x00, 0x03, 0xE8,
                   0x05, 0xC4, 'P',  'F',  'E',  'L',  0x00, 0x01, 0x96, 0x00, 0x0B, 0xB8,
                   0x03, 'B',  'I',  'G',  0x00, 0x01, 0xA2, 0x00, 0x00, 0x00, 0xFF}));
  // The number covers the content, header and padding that the checks above don't look at. Any
  // intended change to the image's format or to the sources above needs a new value.
  EXPECT_EQ(Fingerprint(image), 800620848408325523u);
}

// Usage errors give status 2, while requests for help or the version give 0 and print to standard
// output. An empty outStart matches any output, so for the errors it is the message on standard
// error that is checked.
TEST(Cli, UsageErrorsHelpAndVersion) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;
  };
  for (const Case& c :
       {Case{{}, 2, ""}, Case{{"build"}, 2, ""}, Case{{"frobnicate"}, 2, ""},
        Case{{"build", "-o", "x", "--bogus"}, 2, ""}, Case{{"--help"}, 0, "Packs program files"},
        Case{{"build", "--help"}, 0, "Build a card image"},
        Case{{"--version"}, 0, "zuvimage 1.1"}}) {
    const ToolRun run = Zuvimage(dir, c.args);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart) << run.out;
    if (c.status == 2) {
      EXPECT_FALSE(run.err.empty());
    }
  }
  // This holds for all cases together, including the one that names an output file "x" before its
  // unknown option.
  EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// A saved image goes over the card as it stands; a file that is no image, and --image beside
// sources, leave the card as it was.
TEST(CliWrite, ASavedImageAsItStands) {
  if (test::kOnWindows) GTEST_SKIP() << "Windows writes volumes only, named by drive letter";
  TempDir dir;
  dir.File("b.prg", 3000, 1);
  dir.File("a.zuv", 40000, 2);
  ASSERT_EQ(
      Zuvimage(dir, {"build", "-o", "saved.zuv", "--header", "SAVED", "a.zuv", "b.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "saved.zuv");
  // The card is filled with its own pattern and, at 200000 bytes, is longer than the image of
  // 32768 + 40448 + 3072 = 76288, so there is a tail that must stay as it was.
  const Bytes before = ReadAll(dir.File("card.img", 200000, 9));
  ToolRun run =
      Zuvimage(dir, {"write", "--yes", "--force", dir / "card.img", "--image", "saved.zuv"});
  EXPECT_EQ(run.status, 0) << run.err;
  const Bytes after = ReadAll(dir / "card.img");
  EXPECT_EQ(Slice(after, 0, image.size()), image);
  EXPECT_EQ(Slice(after, image.size(), after.size() - image.size()),
            Slice(before, image.size(), before.size() - image.size()));

  // Read back into a file, kept as a set, built again: the same bytes each time.
  run = Zuvimage(dir, {"read", dir / "card.img", "-o", "back.zuv"});
  // A card that is a regular file is not read without --force either; the message has to tell the
  // user of the option.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--force reads it anyway"), std::string::npos) << run.err;
  run = Zuvimage(dir, {"read", "--force", dir / "card.img", "-o", "back.zuv"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The card has 200000 bytes, so equality with the image also shows that the reader stopped at
  // the image's end and did not copy the tail.
  EXPECT_EQ(ReadAll(dir / "back.zuv"), image);
  ASSERT_EQ(Zuvimage(dir, {"set", "back.zuv", "-o", "back.zuvset"}).status, 0);
  ASSERT_EQ(Zuvimage(dir, {"build", "--set", "back.zuvset", "-o", "again.zuv"}).status, 0);
  EXPECT_EQ(ReadAll(dir / "again.zuv"), image);
  // The set written over the card, with one program added after its rows.
  run = Zuvimage(dir,
                 {"write", "--yes", "--force", dir / "card.img", "--set", "back.zuvset", "b.prg"});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Zuvimage(dir, {"build", "--set", "back.zuvset", "-o", "more.zuv", "b.prg"}).status, 0);
  const Bytes more = ReadAll(dir / "more.zuv");
  // The expected bytes come from building the same set and extra source into a file, so write and
  // build are held to one result. Only the image's length is compared, as the card goes on behind
  // it.
  EXPECT_EQ(Slice(ReadAll(dir / "card.img"), 0, more.size()), more);
  // This snapshot is the state both refused writes below have to leave.
  const Bytes card = ReadAll(dir / "card.img");

  // With 3000 bytes, b.prg is shorter than the directory area's 16384. The content is at fault and
  // not the command line, so the status is 1; --image together with a source is a usage error and
  // gives 2.
  run = Zuvimage(dir, {"write", "--yes", "--force", dir / "card.img", "--image", "b.prg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: " + (dir / "b.prg") +
                         " is no card image to write! (it is shorter than a directory area)\n");
  run = Zuvimage(dir,
                 {"write", "--yes", "--force", dir / "card.img", "--image", "saved.zuv", "b.prg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(ReadAll(dir / "card.img"), card);
}

// Written with no sources, the image is the directory area and the listing alone, 32768 bytes, and
// the other 7232 bytes of the file must survive. The assertion on the size shows that the file was
// neither cut nor extended.
TEST(CliWrite, OverARegularFileKeepsTheBytesBeyondTheImage) {
  if (test::kOnWindows) GTEST_SKIP() << "Windows writes volumes only, named by drive letter";
  TempDir dir;
  const Bytes before = ReadAll(dir.File("card.img", 40000, 9));
  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", dir / "card.img"});
  EXPECT_EQ(run.status, 0) << run.err;
  const Bytes after = ReadAll(dir / "card.img");
  ASSERT_EQ(after.size(), 40000u);
  // The single record is "$" at 0x4000 with 0x34 = 52 bytes: 32 for the load address and the
  // header line, 18 for the "BLOCKS FREE." line and 2 that end the program.
  EXPECT_EQ(Slice(after, 0, 8), (Bytes{0x01, 0x24, 0x00, 0x00, 0x40, 0x00, 0x00, 0x34}));
  EXPECT_EQ(Slice(after, 32768, 40000 - 32768), Slice(before, 32768, 40000 - 32768));
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// The size column is the 16-bit length stored in the directory, and the length column the real
// one: TOOLS has 4464 and 4464 + 65536 = 70000. Block counts are rounded up at 254 bytes each, so
// 1000 bytes give 4 and 70000 give 276.
TEST(CliRead, ListShowsTheListingAndTheDirectory) {
  TempDir dir;
  dir.File("A/GAME.PRG", 1000);
  dir.File("A/TOOLS.ZUV", 70000);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "out.zuv", "A/GAME.PRG", "A/TOOLS.ZUV"}).status, 0);

  const ToolRun text = Zuvimage(dir, {"list", "out.zuv"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out,
            "31337 \"SIMPLE ZUV V1.0 \" AD 2A\n"
            "4    \"GAME\"             PRG\n"
            "276  \"TOOLS\"            DIR\n"
            "63999 \"BLOCKS FREE.\n"
            "\n"
            "type offset       size     length       slot  name\n"
            "PRG  0x00004000    110        110      16384  $\n"
            "PRG  0x00008000   1000       1000       1024  GAME\n"
            "DIR  0x00008400   4464      70000      70144  TOOLS\n");

  const ToolRun json = Zuvimage(dir, {"list", "--json", "out.zuv"});
  EXPECT_EQ(json.status, 0);
  // The JSON listing keeps the reverse-video code 0x12 as an escape, which the text form above
  // leaves out. Line numbers stand apart from the text, and the text has the spaces that line up
  // the names: three after 4, one after 276.
  EXPECT_EQ(json.out,
            "{\"header\":\"\\\"SIMPLE ZUV V1.0 \\\" AD 2A\",\"entries\":["
            "{\"name\":\"$\",\"nested\":false,\"offset\":16384,\"size\":110,\"length\":110,"
            "\"lengthIsMinimum\":false},"
            "{\"name\":\"GAME\",\"nested\":false,\"offset\":32768,\"size\":1000,\"length\":1000,"
            "\"lengthIsMinimum\":false},"
            "{\"name\":\"TOOLS\",\"nested\":true,\"offset\":33792,\"size\":4464,\"length\":70000,"
            "\"lengthIsMinimum\":false}],"
            "\"listing\":[{\"line\":31337,\"text\":\"\\u0012\\\"SIMPLE ZUV V1.0 \\\" AD 2A\"},"
            "{\"line\":4,\"text\":\"   \\\"GAME\\\"             PRG\"},"
            "{\"line\":276,\"text\":\" \\\"TOOLS\\\"            DIR\"},"
            "{\"line\":63999,\"text\":\"\\\"BLOCKS FREE.\"}]}\n");
}

// One source as the image would take it: each entry's line, then a BASIC program's lines as
// LIST prints them, a nested image's listing, or why there is none.
TEST(CliRead, ShowDescribesASourceAndListsItsProgram) {
  TempDir dir;
  const Bytes hello = test::BasicFile({{10, "\x99 \"HELLO\""}, {20, "\x89 10"}});
  dir.Write("hello.prg", hello);
  dir.Write("broken.prg", Bytes(hello.begin(), hello.end() - 5));
  // The first two bytes are the load address with the low byte first, $C000, which rules out a
  // BASIC program.
  dir.Write("code.prg", {0x00, 0xC0, 0x60});
  dir.Write("games/hello.prg", hello);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The folder counts as the image it would become: 32768 + 512 for its one program is 33280
  // bytes, 132 blocks of 254 when rounded up. Its header is filled with spaces to 24 columns,
  // hence 19 after the 5 letters of GAMES.
  const std::vector<Case> cases = {
      {{"show", "hello.prg"},
       0,
       "\"HELLO\": 27 bytes, 1 block, loads at $0801\n\n10 PRINT \"HELLO\"\n20 GOTO 10\n",
       ""},
      {{"show", "broken.prg"},
       1,
       "\"BROKEN\": 22 bytes, 1 block, loads at $0801\n\n10 PRINT \"HELLO\"\n",
       "zuvimage: \"BROKEN\": the listing stops here, as the file ends inside line 20\n"},
      {{"show", "code.prg"},
       0,
       "\"CODE\": 3 bytes, 1 block, loads at $C000\n"
       "\"CODE\" is no BASIC program: it loads at $C000, not at $0801 or $0401\n",
       ""},
      {{"show", "games"},
       0,
       "\"GAMES\" (DIR): 33280 bytes, 132 blocks, holds 1 program\n\n"
       "31337 GAMES" +
           std::string(19, ' ') + "\n" +
           "1    \"HELLO\"            PRG\n"
           "63999 \"BLOCKS FREE.\n",
       ""},
      {{"show", "gone.prg"}, 1, "", "zuvimage: couldn't open " + (dir / "gone.prg") + "! ("},
  };
  for (const Case& c : cases) {
    const ToolRun run = Zuvimage(dir, c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1];
    EXPECT_EQ(run.out, c.out) << c.args[1];
    // Only the start of the message is compared, because the reason for the missing file is the
    // system's text. An empty expectation therefore accepts any message.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.args[1];
  }
}

// File names are taken byte by byte as Latin-1, while the header is decoded from the locale: the
// lone E9 in a name is accepted here even though it is invalid UTF-8. Upper-casing changes the
// ASCII letters and leaves E9 alone. The JSON is UTF-8, so E9 comes out as C3 A9.
TEST(CliRead, JsonKeepsEveryByte) {
  if (test::kOnWindows) GTEST_SKIP() << "a UTF-8 locale chosen through the shell";
  TempDir dir;
  dir.File("\xe9t\xe9.prg", 10);
  dir.File("c1\x9b\x7f.prg", 10);  // kept, but as escapes: raw, they act on a terminal
  ASSERT_EQ(Zuvimage(dir,
                     {"build", "--header", "\xc3\xbf", "-o", "out.zuv", "\xe9t\xe9.prg",
                      "c1\x9b\x7f.prg"},
                     "export LC_ALL=C.UTF-8;")
                .status,
            0);
  const ToolRun json = Zuvimage(dir, {"list", "--json", "out.zuv"});
  EXPECT_NE(json.out.find("\"header\":\"\xc3\xbf       "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"name\":\"\xc3\xa9T\xc3\xa9\",\"nested\":false"), std::string::npos);
  EXPECT_NE(json.out.find("{\"name\":\"C1\\u009b\\u007f\",\"nested\":false"), std::string::npos)
      << json.out;
}

TEST(CliRead, VerifyTellsSoundFromDamaged) {
  TempDir dir;
  dir.File("game.prg", 1000);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "out.zuv", "game.prg"}).status, 0);
  const ToolRun sound = Zuvimage(dir, {"verify", "out.zuv"});
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.out, "out.zuv: 2 entries, 33792 bytes: the image is sound\n");

  Bytes image = ReadAll(dir / "out.zuv");
  // Dropping the last 512 bytes leaves 33280 = 0x8200, in the middle of GAME's slot, which runs
  // from 0x8000 to 0x8400. The second cut, to 100 bytes, doesn't even leave a directory area.
  image.resize(image.size() - 512);
  dir.Write("cut.zuv", image);
  image.resize(100);
  dir.Write("stub.zuv", image);
  struct Case {
    std::string file;
    std::string err;
  };
  for (const Case& c : {Case{"cut.zuv",
                             "zuvimage: the image ends at 0x8200, inside the slot of \"GAME\" at "
                             "0x8000\n"},
                        Case{"stub.zuv",
                             "zuvimage: not a card image: it is shorter than a directory area\n"
                             "zuvimage: the image is truncated: 100 bytes, less than "
                             "the directory area's 16384\n"},
                        // the system's reason follows, in the system's words
                        Case{"missing.zuv", "zuvimage: couldn't open missing.zuv! ("}}) {
    const ToolRun run = Zuvimage(dir, {"verify", c.file});
    EXPECT_EQ(run.status, 1) << c.file;
    // An expected text that ends in a newline is the complete message. One without it is a
    // beginning, and then the closing bracket after the system's reason is checked too.
    if (c.err.back() == '\n') {
      EXPECT_EQ(run.err, c.err);
    } else {
      EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
      EXPECT_EQ(run.err.substr(run.err.size() - 2), ")\n") << run.err;
    }
    // The cut image still has its directory and listing whole, so list shows it and succeeds where
    // verify fails. The other two files give list nothing to read.
    EXPECT_EQ(Zuvimage(dir, {"list", c.file}).status, c.file == "cut.zuv" ? 0 : 1);
  }
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// Images as the tools leave them and bytes that are none, with the verdicts of verify and list.
TEST(CliRead, VerdictsOnImagesTheToolsLeaveAndOnOtherBytes) {
  TempDir dir;
  dir.File("A/GAME.PRG", 1000);
  // 700416 is 1368 * 512, so the slot has no padding, and it is more than ten times 65536, so the
  // stored 16 bits, 45056, are far from the real length.
  dir.File("A/STARS.PRG", 700416);
  const std::vector<std::string> build = {"A/GAME.PRG", "A/STARS.PRG"};
  // Options go before the sources. A failed ASSERT in here leaves only the lambda, so the test
  // runs on and the later checks report on a missing or stale file as well.
  const auto Build = [&](const std::string& target, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"build", "-o", target};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), build.begin(), build.end());
    ASSERT_EQ(Zuvimage(dir, args).status, 0) << target;
  };
  Build("built.zuv", {});
  // The targets hold 1 MiB of 0x00 or 0xAA before the build, more than the image's 734208 bytes.
  // The verdict must be the same as for the freshly made file, whatever the target held.
  dir.Write("zeros.zuv", Bytes(1 << 20, 0x00));
  Build("zeros.zuv", {"--in-place"});
  dir.Write("aa.zuv", Bytes(1 << 20, 0xAA));
  Build("aa.zuv", {"--in-place"});
  Bytes random(1 << 16);
  std::uint32_t seed = 7;
  // A generator with a fixed seed gives the same bytes in each run, so a failure can be repeated.
  // The 65536 bytes are more than a directory area, so the file can't be turned down for being
  // short.
  for (auto& b : random) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  dir.Write("random.zuv", random);
  dir.Write("blank.zuv", Bytes(1 << 20, 0x00));
  Bytes damaged = ReadAll(dir / "built.zuv");
  // The header line ends at 0x4020: 2 bytes of load address, 4 of link and line number, the code
  // 0x12, 24 of header and a zero make 32. From there on no zero is left in the listing's slot, so
  // the second line has no end.
  std::fill(damaged.begin() + 0x4000 + 32, damaged.begin() + 0x8000, 0x01);  // lines without end
  dir.Write("damaged.zuv", damaged);

  const std::string sound = " bytes: the image is sound\n";
  struct Case {
    std::string file;
    int status;
    std::string verifyOut;
    std::string verifyErrStart;
    bool listsDirectory;
  };
  for (const Case& c : {
           Case{"built.zuv", 0, "built.zuv: 3 entries, 734208" + sound, "", true},
           Case{"zeros.zuv", 0, "zeros.zuv: 3 entries, 734208" + sound, "", true},
           Case{"aa.zuv", 0, "aa.zuv: 3 entries, 734208" + sound, "", true},
           Case{"random.zuv", 1, "", "zuvimage: not a card image: ", false},
           Case{"blank.zuv", 1, "",
                "zuvimage: not a card image: the directory area is blank (every byte 0x00)\n",
                false},
           Case{"damaged.zuv", 1, "",
                "zuvimage: the listing's line at 0x4020 runs to the end of its slot without "
                "ending\n",
                true},
       }) {
    const ToolRun verify = Zuvimage(dir, {"verify", c.file});
    EXPECT_EQ(verify.status, c.status) << c.file;
    EXPECT_EQ(verify.out, c.verifyOut) << c.file;
    EXPECT_EQ(verify.err.substr(0, c.verifyErrStart.size()), c.verifyErrStart)
        << c.file << ": " << verify.err;
    const ToolRun list = Zuvimage(dir, {"list", c.file});
    // For the damaged listing, list fails like verify but still prints the directory, which lies
    // in its own area and is intact.
    EXPECT_EQ(list.status, c.status) << c.file;
    EXPECT_EQ(
        list.out.find("PRG  0x00008400  45056     700416     700416  STARS\n") != std::string::npos,
        c.listsDirectory)
        << c.file << ": " << list.out;
    EXPECT_EQ(list.out.find("type offset") != std::string::npos, c.listsDirectory) << c.file;
  }
}

// Control bytes of the image are shown as escapes, never sent to the terminal; the reverse
// video of the header is the terminal's own escape where the output is one.
TEST(CliRead, ControlBytesNeverReachTheTerminal) {
  if (test::kOnWindows) GTEST_SKIP() << "control characters in file names";
  TempDir dir;
  dir.File("\x1b]0;X\x07\x9b\xe9.prg", 10);
  dir.File("plain.prg", 10);
  ASSERT_EQ(Zuvimage(dir,
                     {"build", "-o", "out.zuv", "--header", "\x1b[2J\x1b]0;PWNED\x07\\",
                      "\x1b]0;X\x07\x9b\xe9.prg", "plain.prg"},
                     "export LC_ALL=C;")
                .status,
            0);
  // 17 columns for the name: the name column of every line widens by one.
  const std::string shownName = "\\x1b]0;X\\x07\\x9b\xc3\xa9";
  const ToolRun plain = Zuvimage(dir, {"list", "out.zuv"});
  EXPECT_EQ(plain.status, 0);
  // The header is filled up by its stored bytes and not by what is shown: it has 15 bytes, so 9
  // spaces bring it to 24. A backslash is doubled, so that a real one can't be taken for the start
  // of an escape.
  EXPECT_EQ(plain.out, "31337 \\x1b[2J\\x1b]0;PWNED\\x07\\\\" + std::string(9, ' ') +
                           "\n"
                           "1    \"" +
                           shownName + "\" PRG\n" + "1    \"PLAIN\"" + std::string(13, ' ') +
                           "PRG\n"
                           "63999 \"BLOCKS FREE.\n"
                           "\n"
                           "type offset       size     length       slot  name\n"
                           "PRG  0x00004000    112        112      16384  $\n"
                           "PRG  0x00008000     10         10        512  " +
                           shownName +
                           "\n"
                           "PRG  0x00008200     10         10        512  PLAIN\n");

  // The same through a pseudo-terminal: only the reverse-video escapes are raw.
  const std::string command = "cd " + test::Quote(dir.Path().string()) + " && script -qec " +
                              test::Quote(test::Quote(ZUVIMAGE_PATH) + " list out.zuv") +
                              " /dev/null </dev/null >tty.out 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "skipped: script could not run a tty";
  const Bytes shown = ReadAll(dir / "tty.out");
  const std::string text(shown.begin(), shown.end());
  // The two raw escapes are the one that turns reverse video on before the header and the one that
  // resets it after the header's padding. The ESC bytes from the header and the file name must
  // show up as text.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\x1b'), 2) << text;
  EXPECT_NE(text.find("31337 \x1b[7m\\x1b[2J"), std::string::npos) << text;
  EXPECT_NE(text.find("\\\\" + std::string(9, ' ') + "\x1b[0m"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_EQ(text.find('\x9b'), std::string::npos);
}

}  // namespace
}  // namespace zuv
