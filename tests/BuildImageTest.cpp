/*
 * Builds card images from small sources and compares the bytes, messages and progress with values
 * worked out by hand. Sources come from memory or a temporary folder, and the two build helpers
 * pass BuildImage an opener that returns a MemoryTarget, which appends the writes to the caller's
 * buffer. BuildImage measures the sources first, then opens the target, then copies, so a hook run
 * in that opener changes sources between the two passes. The expected bytes rest on one layout:
 * the directory at 0, the listing at 0x4000, the sources from 0x8000 on in slots of whole 512-byte
 * sectors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <span>

#include "image/BuildImage.h"
#include "image/ImageFormat.h"
#include "image/ListingProgram.h"
#include "platform/files/FileSource.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::MemoryFile;
using test::ReadAll;
using test::RecordingReporter;
using test::Slice;
using test::TempDir;

// Keeps the image in memory and checks the shape of every write.
class MemoryTarget : public ImageTarget {
 public:
  // Picks where the target fails. Writes are counted from 0, so the default of -1 matches none,
  // and an unset capacity sets no limit.
  struct Options {
    int failWrite = -1;  // index of the write that fails
    bool failCommit = false;
    std::optional<std::uint64_t> capacity;
  };
  // The image belongs to the caller and has to outlive the target, which is handed over to
  // BuildImage and can be gone by the time the bytes are compared.
  MemoryTarget(Bytes& image, Options options) : image_(image), options_(options) {}

  std::optional<std::uint64_t> Capacity() const override { return options_.capacity; }
  Status Write(std::span<const std::uint8_t> bytes) override {
    EXPECT_EQ(bytes.size() % kSectorSize, 0u);
    if (writes_++ == options_.failWrite) return Status::Error("write failed", "No space left");
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    return Status::Ok();
  }
  Status Commit() override {
    return options_.failCommit ? Status::Error("commit failed", "I/O error") : Status::Ok();
  }

 private:
  Bytes& image_;
  Options options_;
  int writes_ = 0;
};

struct Built {
  BuildResult result;
  Bytes image;
  RecordingReporter reporter;
  int opened = 0;
};

// Builds in memory; `beforeWrite` runs between the measuring and the writing pass.
Built Build(const std::vector<std::string>& sources, MemoryTarget::Options options = {},
            const std::function<void()>& beforeWrite = {},
            const std::string& header = kDesignedHeaderText,
            const SourceOpener& openSource = platform::OpenFileSource) {
  Built built;
  BuildRequest request{sources,           header,           "target.zuv",
                       BuildMode::Create, kNativeSeparator, openSource};
  TargetOpener open = [&](const TargetRequest& target) -> TargetOpening {
    EXPECT_EQ(target.path, "target.zuv");
    EXPECT_EQ(target.mode, BuildMode::Create);
    ++built.opened;
    if (beforeWrite) beforeWrite();
    return TargetOpening(std::make_unique<MemoryTarget>(built.image, options));
  };
  built.result = BuildImage(request, open, built.reporter);
  return built;
}

// As Build, from files in memory.
Built Build(test::MemoryFiles& files, const std::vector<std::string>& sources,
            MemoryTarget::Options options = {}, const std::function<void()>& beforeWrite = {}) {
  return Build(sources, options, beforeWrite, kDesignedHeaderText, files.Opener());
}

Bytes Zeros(std::size_t n) {
  return Bytes(n, 0);
}

Bytes WithPadding(Bytes bytes, std::size_t slot) {
  bytes.resize(slot, 0);
  return bytes;
}

TEST(BuildImage, WorkedExampleByteForByte) {
  const std::string game =
      std::string("C:") + kNativeSeparator + "A" + kNativeSeparator + "GAME.PRG";
  const std::string tools =
      std::string("C:") + kNativeSeparator + "A" + kNativeSeparator + "TOOLS.ZUV";
  std::map<std::string, MemoryFile> files;
  *files[game].bytes = test::Pattern(1000, 1);
  *files[tools].bytes = test::Pattern(70000, 2);
  Built built = Build({game, tools}, {}, {}, kDesignedHeaderText, test::OpenFromMemory(files));

  ASSERT_EQ(built.result.outcome, BuildOutcome::Saved);
  ASSERT_EQ(built.image.size(), 103936u);
  // An entry is the name's length, the name, a four-byte offset and the low 16 bits of the length,
  // high byte first; 0xFF ends the list. GAME has 0x8000 and 0x03E8, 1000 bytes. TOOLS has offset
  // 0x8400 with the top bit set and 0x1170, as 70000 is 0x11170.
  const Bytes directory = {0x01, 0x24, 0x00, 0x00, 0x40, 0x00, 0x00, 0x6E,                    //
                           0x04, 'G',  'A',  'M',  'E',  0x00, 0x00, 0x80, 0x00, 0x03, 0xE8,  //
                           0x05, 'T',  'O',  'O',  'L',  'S',  0x80, 0x00, 0x84, 0x00, 0x11,
                           0x70, 0xFF};
  EXPECT_EQ(Slice(built.image, 0, 32), directory);
  EXPECT_EQ(Slice(built.image, 32, 16384 - 32), Zeros(16384 - 32));

  // The listing: header line, GAME (4 blocks), TOOLS (276 blocks, a nested image), trailer.
  const Bytes listing = {
      0x01, 0x04, 0x01, 0x01, 0x69, 0x7A, 0x12, '"', 'S', 'I', 'M', 'P', 'L', 'E',   //
      ' ',  'Z',  'U',  'V',  ' ',  'V',  '1',  '.', '0', ' ', '"', ' ', 'A', 'D',   //
      ' ',  '2',  'A',  0x00,                                                        //
      0x01, 0x01, 0x04, 0x00, ' ',  ' ',  ' ',  '"', 'G', 'A', 'M', 'E', '"', ' ',   //
      ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ', ' ', ' ', ' ', 'P', 'R',   //
      'G',  0x00,                                                                    //
      0x01, 0x01, 0x14, 0x01, ' ',  '"',  'T',  'O', 'O', 'L', 'S', '"', ' ', ' ',   //
      ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ', ' ', 'D', 'I', 'R', 0x00,  //
      0x01, 0x01, 0xFF, 0xF9, '"',  'B',  'L',  'O', 'C', 'K', 'S', ' ', 'F', 'R',   //
      'E',  'E',  '.',  0x00, 0x00, 0x00};
  // 2 bytes of load address, 30 for the header line, 30 for GAME, 28 for TOOLS, 18 for the trailer
  // and 2 for the end link. GAME's line is longer by two: its number has one digit against three,
  // and spaces make up the difference so that the names line up.
  ASSERT_EQ(listing.size(), 110u);
  EXPECT_EQ(Slice(built.image, 0x4000, 16384), WithPadding(listing, 16384));
  EXPECT_EQ(Slice(built.image, 0x8000, 1024), WithPadding(*files[game].bytes, 1024));
  EXPECT_EQ(Slice(built.image, 0x8400, 70144), WithPadding(*files[tools].bytes, 70144));
  EXPECT_EQ(built.reporter.messages, std::vector<std::string>{"Image saved!"});
}

TEST(BuildImage, EmptyListHoldsOnlyTheListing) {
  Built built = Build({});
  ASSERT_EQ(built.result.Code(), 0);
  ASSERT_EQ(built.image.size(), 32768u);
  // The one entry is the listing itself, 0x34 or 52 bytes long: 32 up to the end of the header
  // line and 20 for trailer and end link.
  EXPECT_EQ(Slice(built.image, 0, 10),
            (Bytes{0x01, 0x24, 0x00, 0x00, 0x40, 0x00, 0x00, 0x34, 0xFF, 0}));
  EXPECT_EQ(Slice(built.image, 0x4000 + 32, 20),
            (Bytes{0x01, 0x01, 0xFF, 0xF9, '"', 'B', 'L', 'O', 'C', 'K',
                   'S',  ' ',  'F',  'R',  'E', 'E', '.', 0,   0,   0}));
}

// c.prg is listed twice and gets one entry and one slot. Byte order puts B.PRG, 0x42, before
// a/b.prg, 0x61.
TEST(BuildImage, SortsByPathBytesAndMeasuresDuplicatesTwice) {
  test::MemoryFiles dir;
  const std::string c = dir.File("c.prg", 300);
  const std::string b = dir.File("a/b.prg", 600);  // apart from B.PRG where case is ignored
  const std::string upperB = dir.File("B.PRG", 10);
  const std::string high = dir.File("\xe9.prg", 1);  // sorts after every ASCII byte
  Built built = Build(dir, {high, c, b, upperB, c});

  ASSERT_EQ(built.result.outcome, BuildOutcome::Saved);
  const Bytes& image = built.image;
  // "$", then B.PRG, a/b.prg, c.prg, then the high byte; each entry 11 bytes after the 8 of "$".
  EXPECT_EQ(Slice(image, 8, 8), (Bytes{0x01, 'B', 0x00, 0x00, 0x80, 0x00, 0x00, 0x0A}));
  // B.PRG's 10 bytes take one sector, so a/b.prg starts at 0x8200; its 600 bytes take two, so
  // c.prg starts at 0x8600. Both are named B: the path decides the order, not the name.
  EXPECT_EQ(Slice(image, 16, 8), (Bytes{0x01, 'B', 0x00, 0x00, 0x82, 0x00, 0x02, 0x58}));
  EXPECT_EQ(Slice(image, 24, 8), (Bytes{0x01, 'C', 0x00, 0x00, 0x86, 0x00, 0x01, 0x2C}));
  EXPECT_EQ(Slice(image, 32, 8), (Bytes{0x01, 0xE9, 0x00, 0x00, 0x88, 0x00, 0x00, 0x01}));
  EXPECT_EQ(image[40], 0xFF);
  EXPECT_EQ(image.size(), 0x8A00u);

  // Progress: the item count while measuring, then the total, duplicates counted twice; the
  // counter only adds bytes read, and the bar returns to 0.
  EXPECT_EQ(built.reporter.maxima,
            (std::vector<std::int64_t>{5, 16384 + 1 + 300 + 600 + 10 + 300}));
  const auto& positions = built.reporter.positions;
  EXPECT_EQ(std::vector<std::int64_t>(positions.begin(), positions.begin() + 5),
            (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  ASSERT_GE(positions.size(), 7u);
  // 1 + 300 + 600 + 10, each file read once: neither the second c.prg nor the 16384 in the maximum
  // moves the counter.
  EXPECT_EQ(positions[positions.size() - 2], 911);
  EXPECT_EQ(positions.back(), 0);
}

// A slot is the length rounded up to 512: 0 stays 0, 512 stays 512 and 513 becomes 1024. The empty
// a.prg thus shares offset 0x8000 with b.prg, as it has no bytes of its own to put there.
TEST(BuildImage, SlotsOfEmptyAndSectorSizedFiles) {
  test::MemoryFiles dir;
  const std::string empty = dir.File("a.prg", 0);
  const std::string full = dir.File("b.prg", 512, 7);
  const std::string over = dir.File("c.prg", 513, 9);
  Built built = Build(dir, {over, full, empty});

  ASSERT_EQ(built.result.outcome, BuildOutcome::Saved);
  const Bytes& image = built.image;
  EXPECT_EQ(Slice(image, 8, 8), (Bytes{0x01, 'A', 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Slice(image, 16, 8), (Bytes{0x01, 'B', 0x00, 0x00, 0x80, 0x00, 0x02, 0x00}));
  EXPECT_EQ(Slice(image, 24, 8), (Bytes{0x01, 'C', 0x00, 0x00, 0x82, 0x00, 0x02, 0x01}));
  ASSERT_EQ(image.size(), 32768u + 512 + 1024);
  EXPECT_EQ(Slice(image, 0x8000, 512), dir.Read(full));
  EXPECT_EQ(Slice(image, 0x8200, 1024), WithPadding(dir.Read(over), 1024));
  // The listing shows the empty file with 0 blocks.
  EXPECT_EQ(Slice(image, 0x4000 + 32, 4), (Bytes{0x01, 0x01, 0x00, 0x00}));
}

TEST(BuildImage, SourcesThatAreNotRegularFilesStopTheMeasuring) {
  TempDir dir;
  const std::string good = dir.File("good.prg", 5);
  const std::string folder = dir / "folder";
  std::filesystem::create_directory(folder);
  std::vector<std::string> bad{folder, dir / "missing.prg"};
  // Opening a pipe for reading normally waits for a writer, and none comes here, so a build that
  // did this would hang instead of failing.
  if (test::MakeFifo(dir / "fifo")) bad.push_back(dir / "fifo");
  std::vector<std::string> goods{good};
  if (!test::kOnWindows) {  // symlinks need a privilege there
    goods.push_back(dir / "link.prg");
    std::filesystem::create_symlink(good, goods.back());
  }

  for (const std::string& one : bad) {
    std::vector<std::string> sources = goods;
    sources.push_back(one);
    Built built = Build(sources);
    EXPECT_EQ(built.result.Code(), 1);
    EXPECT_EQ(built.reporter.messages, std::vector<std::string>{"couldn't open " + one + "!"});
    EXPECT_EQ(built.opened, 0) << one;
  }
  EXPECT_EQ(Build(goods).result.outcome, BuildOutcome::Saved);  // links are followed
}

TEST(BuildImage, SlotsKeepTheMeasuredLengthWhenFilesChange) {
  test::MemoryFiles dir;
  const std::string grows = dir.File("a.prg", 600, 3);
  const std::string shrinks = dir.File("b.prg", 600, 4);
  const Bytes original = dir.Read(grows);
  // a.prg grows to 5000 bytes and b.prg shrinks to 100 once the layout is fixed. Both slots stay
  // at 1024, the measured 600 rounded up: the first ends in 424 zeros, the second in 924.
  Built built = Build(dir, {grows, shrinks}, {}, [&] {
    dir.File("a.prg", 5000, 3);
    dir.File("b.prg", 100, 4);
  });

  // The file that shrank leaves zeros in its slot: written, never called saved.
  ASSERT_EQ(built.result.outcome, BuildOutcome::SavedWithZeroSlots);
  EXPECT_EQ(built.reporter.messages, std::vector<std::string>{"couldn't re-read an input file!"});
  ASSERT_EQ(built.image.size(), 32768u + 1024 + 1024);
  EXPECT_EQ(Slice(built.image, 0x8000, 1024), WithPadding(original, 1024));
  EXPECT_EQ(Slice(built.image, 0x8400, 1024), WithPadding(dir.Read(shrinks), 1024));
}

struct MemoryBuild {
  BuildResult result;
  Bytes image;
  RecordingReporter reporter;
  std::vector<std::string> offeredSources;
  std::uint64_t offeredLength = 0;
};

// Builds from sources in memory; `beforeWrite` runs when the target is opened.
MemoryBuild BuildFromMemory(const std::vector<std::string>& sources,
                            std::map<std::string, MemoryFile>& files,
                            const std::function<void()>& beforeWrite = {}) {
  MemoryBuild built;
  BuildRequest request{sources, "", "t", BuildMode::Create, kNativeSeparator, {}};
  request.openSource = test::OpenFromMemory(files);
  const TargetOpener open = [&](const TargetRequest& target) -> TargetOpening {
    for (ImageSource* source : target.sources) built.offeredSources.push_back(source->Path());
    built.offeredLength = target.imageLength;
    if (beforeWrite) beforeWrite();
    return TargetOpening(std::make_unique<MemoryTarget>(built.image, MemoryTarget::Options{}));
  };
  built.result = BuildImage(request, open, built.reporter);
  return built;
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  // 7 and 256 share no factor, so a value comes back after 256 bytes and no sooner: with seed 1 it
  // runs 1, 8, 15 and so on. Bytes put a few places off, or taken from a file with another seed,
  // therefore differ from the expected ones.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

// Whatever happens to a source after it was measured, its slot keeps the measured length, holds
// what could be read and zeros after it, and every later slot stays where the directory says.
TEST(BuildImage, SourcesThatChangeOrFailAfterMeasuring) {
  struct Case {
    const char* what;
    std::size_t length;
    std::function<void(MemoryFile&)> change;
    std::size_t keptBytes;  // of the original, at the start of the slot
    std::string reason;     // why the source could not be read in full; empty when it was
  };
  const std::string shorter = "/a.prg: it ended before the length it was measured at";
  const std::string failed = "/a.prg: Input/output error";
  // The expected bytes stop where the original can no longer be read: 777 for a failure in
  // mid-sector, with zeros up to 1536. Bytes that appear after measuring, the 0x55s here, may not
  // get into the slot. Swapping the pointer replaces the file under its name while the open one
  // keeps the old bytes, so the original is still expected in full. The last case fails beyond 1
  // MiB, so more than that has to arrive before it.
  const std::vector<Case> cases{
      {"unchanged", 1500, [](MemoryFile&) {}, 1500, ""},
      {"grows", 1500, [](MemoryFile& f) { f.bytes->resize(9000, 0x55); }, 1500, ""},
      {"shrinks", 1500, [](MemoryFile& f) { f.bytes->resize(700); }, 700, shorter},
      // as /proc's files are: size 0, bytes when read
      {"measured empty, holds bytes", 0, [](MemoryFile& f) { f.bytes->resize(300, 0x55); }, 0,
       "/a.prg: it holds bytes though the system gave its size as 0"},
      {"shrinks to nothing", 1500, [](MemoryFile& f) { f.bytes->clear(); }, 0, shorter},
      {"swapped for another", 1500,
       [](MemoryFile& f) { f.bytes = std::make_shared<Bytes>(Pattern(3000, 9)); }, 1500, ""},
      {"fails at once", 1500, [](MemoryFile& f) { f.failAt = 0; }, 0, failed},
      {"fails mid-sector", 1500, [](MemoryFile& f) { f.failAt = 777; }, 777, failed},
      {"fails past the copy buffer", (1 << 20) + 3000,
       [](MemoryFile& f) { f.failAt = (1 << 20) + 512; }, (1 << 20) + 512, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, MemoryFile> files;
    *files["/a.prg"].bytes = Pattern(c.length, 1);
    *files["/b.prg"].bytes = Pattern(300, 2);
    const Bytes original = *files["/a.prg"].bytes;
    MemoryBuild built =
        BuildFromMemory({"/b.prg", "/a.prg", "/a.prg"}, files, [&] { c.change(files["/a.prg"]); });

    // One handle serves from measuring to writing. A second open by name would find the new file
    // in the swapped case.
    EXPECT_EQ(files["/a.prg"].opens, 1);  // listed twice, opened once
    EXPECT_EQ(built.offeredSources, (std::vector<std::string>{"/a.prg", "/b.prg"}));
    // 1500 bytes give 1536, and a.prg measured at 0 gives no slot at all, so b.prg then starts at
    // 0x8000 itself. The 512 below is b.prg's slot for its 300 bytes.
    const auto slot = static_cast<std::size_t>(RoundUpToSector(c.length));
    EXPECT_EQ(built.offeredLength, 32768u + slot + 512);
    ASSERT_EQ(built.image.size(), built.offeredLength);
    Bytes expected(original.begin(), original.begin() + static_cast<long>(c.keptBytes));
    EXPECT_EQ(Slice(built.image, 0x8000, slot), WithPadding(expected, slot));
    EXPECT_EQ(Slice(built.image, 0x8000 + slot, 512), WithPadding(*files["/b.prg"].bytes, 512));
    if (!c.reason.empty()) {
      EXPECT_EQ(built.result.outcome, BuildOutcome::SavedWithZeroSlots);
      EXPECT_EQ(built.reporter.messages,
                std::vector<std::string>{"couldn't re-read an input file!"});
      EXPECT_EQ(built.reporter.reasons.front(), c.reason);
    } else {
      EXPECT_EQ(built.result.outcome, BuildOutcome::Saved);
    }
  }
}

// No layout holds more distinct sources than the listing has lines for: such a list is refused
// before a single source is opened. A duplicate does not count again.
TEST(BuildImage, TooManySourcesAreRefusedBeforeAnyIsOpened) {
  for (std::size_t distinct : {MostSources(), MostSources() + 1}) {
    std::map<std::string, MemoryFile> files;
    std::vector<std::string> sources;
    // 254,000 bytes are 1000 blocks of 254. A four-digit number needs no spaces before the name,
    // which makes the listing's lines as short as they get, 27 bytes, and lets the greatest number
    // of them in.
    for (std::size_t i = 0; i < distinct; ++i) {
      sources.push_back("/" + std::to_string(i));
      *files[sources.back()].bytes = Bytes(254 * 1000);
    }
    sources.push_back(sources.front());
    MemoryBuild built = BuildFromMemory(sources, files);
    const bool fits = distinct <= MostSources();
    EXPECT_EQ(built.result.outcome, fits ? BuildOutcome::Saved : BuildOutcome::GaveUp) << distinct;
    if (!fits) {
      EXPECT_EQ(built.reporter.messages, std::vector<std::string>{"too many files for one image!"});
      EXPECT_EQ(files.begin()->second.opens, 0);
    }
  }
  // 604 lines of 27 bytes with 32 for the header and 20 for the end come to 16360 of the listing's
  // 16384 bytes; one more would need 16387.
  EXPECT_EQ(MostSources(), 604u);
}

TEST(BuildImage, RefusesLayoutsThatDoNotFit) {
  test::MemoryFiles dir;
  std::vector<std::string> manyShort;  // the listing runs out first
  // Empty files show 0 blocks, and a one-digit number means 30 bytes a line. 544 lines take 16320
  // + 52 = 16372 bytes and fit; 545 need 16402.
  for (int i = 0; i < 545; ++i) manyShort.push_back(dir.File("s/" + std::to_string(1000 + i), 0));
  // The 128 entries need 16640 bytes, more than the directory's 16384, while their listing lines
  // would fit with room to spare.
  std::vector<std::string> fewLong;  // 130-byte entries, four a sector: the directory runs out
  for (int i = 0; i < 128; ++i)
    fewLong.push_back(dir.File("l/" + std::string(120, 'x') + std::to_string(100 + i), 0));

  struct Case {
    std::vector<std::string> sources;
    bool fits;
  };
  const std::vector<std::string> fitting(manyShort.begin(), manyShort.end() - 1);
  for (const Case& c : {Case{manyShort, false}, Case{fitting, true}, Case{fewLong, false}}) {
    Built built = Build(dir, c.sources);
    if (c.fits) {
      EXPECT_EQ(built.result.outcome, BuildOutcome::Saved);
      continue;
    }
    EXPECT_EQ(built.reporter.messages, std::vector<std::string>{"too many files for one image!"});
    EXPECT_EQ(built.result.Code(), 1);
    EXPECT_EQ(built.opened, 0);
  }
}

TEST(BuildImage, RefusesOffsetsAndLengthsOf2GiB) {
  TempDir dir;
  // Grows an empty file without writing to it, so where the file system keeps holes a file of 2
  // GiB takes next to no space.
  const auto sparse = [&](const std::string& name, std::uint64_t size) {
    const std::string path = dir.File(name, 0);
    std::filesystem::resize_file(path, size);
    return path;
  };
  const std::uint64_t limit = std::uint64_t{1} << 31;
  struct Case {
    std::vector<std::string> sources;
    const char* message;
  };
  const std::string tooLong = sparse("a.prg", limit);
  // Starts at 32768 and ends at exactly 2^31, where d.prg would have to begin: that offset no
  // longer fits, though b.prg's own length does.
  const std::string reachesLimit = sparse("b.prg", limit - 32768);
  // One sector less puts d.prg at 2^31 - 512, which is allowed even though the image then ends at
  // 2^31. The build gets as far as the opener, and the message comes from the opener's refusal.
  const std::string belowLimit = sparse("c.prg", limit - 32768 - 512);
  const std::string after = dir.File("d.prg", 1);
  for (const Case& c :
       {Case{{tooLong}, "image too large!"}, Case{{reachesLimit, after}, "image too large!"},
        Case{{belowLimit, after}, "couldn't create output file!"}}) {
    RecordingReporter reporter;
    BuildRequest request{
        c.sources, "", "t", BuildMode::Create, kNativeSeparator, platform::OpenFileSource};
    const BuildResult result = BuildImage(
        request,
        [](const TargetRequest&) { return TargetOpening::Failure(ErrorKind::Other, "refused"); },
        reporter);
    EXPECT_EQ(result.Code(), 1);
    EXPECT_EQ(reporter.messages, std::vector<std::string>{c.message});
  }
}

TEST(BuildImage, WriteFailuresAreNeverCalledSaved) {
  test::MemoryFiles dir;
  // Large enough for the build to make at least three writes, or the failure at index 2 would not
  // come up and the image would be saved.
  const std::string big = dir.File("big.prg", 3 << 20);
  for (const MemoryTarget::Options& options :
       {MemoryTarget::Options{0, false, {}}, MemoryTarget::Options{2, false, {}},
        MemoryTarget::Options{-1, true, {}}}) {
    Built built = Build(dir, {big}, options);
    EXPECT_EQ(built.result.Code(), 1);
    EXPECT_EQ(built.reporter.messages, std::vector<std::string>{"couldn't write output file!"});
  }
}

TEST(BuildImage, RefusesAnImageLongerThanTheTarget) {
  // An empty image takes 32768 bytes: a drive of just that size will do, one byte less is refused.
  for (std::uint64_t capacity : {32767u, 32768u}) {
    Built built = Build({}, MemoryTarget::Options{-1, false, capacity});
    if (capacity == 32768u) {
      EXPECT_EQ(built.result.outcome, BuildOutcome::Saved);
      continue;
    }
    EXPECT_EQ(built.reporter.messages, std::vector<std::string>{"image doesn't fit on the drive!"});
    EXPECT_TRUE(built.image.empty());
  }
}

TEST(BuildImage, ASourceNamedDollarGetsItsOwnSlot) {
  test::MemoryFiles dir;
  // The listing is named $ as well, so two entries share the name. The listing's comes first in
  // the directory, with offset 0x4000, and the file gets 0x8000 like any other first source.
  Built built = Build(dir, {dir.File("$", 10, 5)});

  ASSERT_EQ(built.result.outcome, BuildOutcome::Saved);
  EXPECT_EQ(Slice(built.image, 0, 17),
            (Bytes{0x01, '$', 0x00, 0x00, 0x40, 0x00, 0x00, 0x52,  // the listing, 82 bytes
                   0x01, '$', 0x00, 0x00, 0x80, 0x00, 0x00, 0x0A, 0xFF}));
  EXPECT_EQ(built.image.size(), 32768u + 512);
  EXPECT_EQ(Slice(built.image, 0x4000 + 34, 6), (Bytes{0x01, 0x00, ' ', ' ', ' ', '"'}));
}

// The layout alone says what the image will hold, byte for byte, and touches no target.
TEST(BuildImage, LayOutIsTheImageBuiltWithoutWritingIt) {
  test::MemoryFiles dir;
  const std::string game = dir.File("game.prg", 1000, 1);
  const std::string tools = dir.File("tools.zuv", 70000, 2);
  const Built built = Build(dir, {tools, game});
  ASSERT_EQ(built.result.outcome, BuildOutcome::Saved);

  const Result<ImageLayout> layout = LayOut(
      {{tools, game}, kDesignedHeaderText, "", BuildMode::Create, kNativeSeparator, dir.Opener()});
  ASSERT_TRUE(layout) << layout.Message();
  EXPECT_EQ(layout->length, built.image.size());
  EXPECT_EQ(Bytes(layout->directory.Bytes().begin(), layout->directory.Bytes().end()),
            Slice(built.image, 0, 16384));
  EXPECT_EQ(Bytes(layout->listing.Bytes().begin(), layout->listing.Bytes().end()),
            Slice(built.image, 0x4000, 16384));
  struct Placed {
    std::string name;
    EntryKind kind;
    std::uint64_t offset, length;
    bool operator==(const Placed& o) const {
      return name == o.name && kind == o.kind && offset == o.offset && length == o.length;
    }
  };
  std::vector<Placed> placed;
  for (const ImageLayout::Entry& entry : layout->entries) {
    placed.push_back({entry.name, entry.kind, entry.offset, entry.length});
  }
  // The layout gives $ the listing's whole area of 16384 bytes, where the directory says how long
  // the program in it is, 110 bytes in the worked example.
  EXPECT_EQ(placed, (std::vector<Placed>{{"$", EntryKind::Program, 0x4000, 16384},
                                         {"GAME", EntryKind::Program, 0x8000, 1000},
                                         {"TOOLS", EntryKind::NestedImage, 0x8400, 70000}}));
  EXPECT_EQ(LayOut({{"missing.prg"}, "", "", BuildMode::Create, kNativeSeparator, dir.Opener()})
                .Message(),
            "couldn't open missing.prg!");
}

// Names the image keeps as they are but the machine shows otherwise are said: those several
// entries share (the machine loads the first), those the listing cuts; entries that don't fit
// say how many there are and about how many fit.
TEST(BuildImage, NamesAndLimitsAreSaid) {
  test::MemoryFiles dir;
  // Without folder and extension and in capitals, three of the five are HELLO; the note tells them
  // apart by path, in path order. The long name has 24 characters against 16, and a/other.prg
  // draws no note.
  const std::vector<std::string> sources = {
      dir.File("a/hello.prg", 10), dir.File("b/hello.prg", 10), dir.File("c/HELLO", 10),
      dir.File("a/a very long program name.prg", 10), dir.File("a/other.prg", 10)};
  const Result<ImageLayout> layout =
      LayOut({sources, "", "", BuildMode::Create, kNativeSeparator, dir.Opener()});
  ASSERT_TRUE(layout) << layout.Message();
  std::vector<std::string> notes;
  for (const ContainerNote& note : layout->notes) {
    EXPECT_EQ(note.kind, ContainerNote::Kind::Named);
    notes.push_back(note.text);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "3 entries are named HELLO: " + sources[0] + ", " + sources[1] + ", " +
                           sources[2] + "; the machine loads the first",
                       sources[3] + ": its name A VERY LONG PROGRAM NAME is longer than the 16 "
                                    "characters the listing shows"}));

  std::vector<std::string> many;  // the listing runs out first
  for (int i = 0; i < 545; ++i) many.push_back(dir.File("s/" + std::to_string(1000 + i), 0));
  const Result<ImageLayout> full =
      LayOut({many, "", "", BuildMode::Create, kNativeSeparator, dir.Opener()});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.Message(), "too many files for one image!");
  EXPECT_EQ(full.Reason(),
            "545 entries, about 544 fit; a card image of some of them stands as "
            "one entry");
}

TEST(BuildImage, HeaderTextGoesIntoTheListing) {
  Built built = Build({}, {}, {}, "MY CARD");
  Bytes expected = test::Text("MY CARD" + std::string(17, ' '));
  expected.push_back(0x00);
  // 7 skips the load address, the link, the line number and the 0x12 before the text. The header
  // is padded to 24 characters, here 7 + 17, and the 0x00 ends the line. No quotes are put around
  // the text given.
  EXPECT_EQ(Slice(built.image, 0x4000 + 7, 25), expected);
}

}  // namespace
// A container in memory: "box" holds the programs A, B and A again, in that order, from
// "box: 1" to "box: 3".
class BoxExpander : public SourceExpander {
 public:
  Result<ContainerContents> Expand(const std::shared_ptr<ImageSource>& source) const override {
    if (source->Path() != "box") return DefaultExpander('/').Expand(source);
    ContainerContents contents;
    for (const char* name : {"A", "B", "A"}) {
      // The count is read before the entry goes in, which numbers them from 1. The three share the
      // whole of the box's bytes: the test below tells them apart by origin, as A stands twice.
      contents.entries.push_back({name, EntryKind::Program,
                                  "box: " + std::to_string(contents.entries.size() + 1),
                                  WholeSource(source)});
    }
    return contents;
  }
};

// What a card set's rows take: an entry by name (a name held twice in turn), a new name, a
// container whole, in the rows' order or by path; a path listed again stands once.
TEST(BuildImage, PicksChooseTheEntriesTheirNamesAndTheirOrder) {
  test::MemoryFiles dir;
  dir.File("box", 300, 1);
  dir.File("z.prg", 10, 2);
  dir.File("a.prg", 20, 3);
  // Lays out and gives back the entries as names a test can compare: the origin for those from the
  // box, else the entry's name. A failure becomes a single string of message and reason.
  const auto laidOut = [&](const std::vector<std::string>& sources,
                           const std::vector<SourcePick>& picks, SourceOrder order) {
    BuildRequest request{sources, "", "", BuildMode::Create, '/', dir.Opener()};
    request.expander = std::make_shared<BoxExpander>();
    // Picks go with the sources by position, one for one; an empty list leaves the sources to be
    // taken as they are.
    request.picks = picks;
    request.order = order;
    const Result<ImageLayout> layout = LayOut(request);
    std::vector<std::string> names;
    if (!layout) return std::vector<std::string>{layout.Message() + " " + layout.Reason()};
    for (const ImageLayout::Entry& entry : layout->entries) {
      names.push_back(entry.origin.rfind("box: ", 0) == 0 ? entry.origin : entry.name);
    }
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(laidOut({"z.prg", "box", "a.prg"}, {}, SourceOrder::ByPath),
            (Names{"$", "A", "box: 1", "box: 2", "box: 3", "Z"}));
  // Four rows with nothing set act as plain sources: the second box adds nothing, and the rows'
  // order stays, z.prg before a.prg.
  EXPECT_EQ(laidOut({"z.prg", "box", "a.prg", "box"}, {{}, {}, {}, {}}, SourceOrder::AsListed),
            (Names{"$", "Z", "box: 1", "box: 2", "box: 3", "A"}));
  // Row by row: z.prg becomes LAST, B is box: 2, the first A is box: 1. z.prg again adds nothing,
  // so AGAIN is dropped. The next A moves on to box: 3, and one more starts over at box: 1.
  EXPECT_EQ(
      laidOut({"z.prg", "box", "box", "z.prg", "box", "box"},
              {{"", "LAST"}, {"B"}, {"A"}, {"", "AGAIN"}, {"A"}, {"A"}}, SourceOrder::AsListed),
      (Names{"$", "LAST", "box: 2", "box: 1", "box: 3", "box: 1"}));
  // WholeFile puts the box in as a file of its own, named BOX. BEE doesn't show, as entries from
  // the box are listed by origin.
  EXPECT_EQ(
      laidOut({"box", "box"}, {{"", "", Unpack::WholeFile}, {"B", "BEE"}}, SourceOrder::ByPath),
      (Names{"$", "BOX", "box: 2"}));
  // A name the box doesn't hold fails the layout; the row's label, its fourth field, leads the
  // reason.
  EXPECT_EQ(
      laidOut({"a.prg", "box"}, {{}, {"C", "", Unpack::Contents, "row 2"}}, SourceOrder::ByPath),
      (Names{"couldn't open box! row 2: it holds no entry C"}));
  // The row takes the box's contents, three entries, and one name can't go to them all.
  EXPECT_EQ(laidOut({"box"}, {{"", "ONE", Unpack::Contents, "row 1"}}, SourceOrder::ByPath),
            (Names{"couldn't open box! row 1: a name is for a row of one entry"}));
}

}  // namespace zuv
