#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>

#include "image/BuildImage.h"
#include "image/ImageReader.h"
#include "image/ListingProgram.h"
#include "platform/files/FileSource.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::RecordingReporter;
using test::TempDir;

std::string BuildToString(const std::vector<std::string>& sources, const std::string& header) {
  std::ostringstream image;
  RecordingReporter reporter;
  const TargetOpener open = [&](const TargetRequest&) -> TargetOpening {
    return TargetOpening(std::make_unique<StreamTarget>(image));
  };
  EXPECT_EQ(BuildImage({sources, header, "x", BuildMode::Create, kNativeSeparator,
                        platform::OpenFileSource},
                       open, reporter)
                .outcome,
            BuildOutcome::Saved);
  return image.str();
}

ImageContents ReadAndVerify(const std::string& image, ImageEnd end = ImageEnd::NotStored) {
  std::istringstream in(image);
  ImageContents contents = ReadImage(in, image.size(), end);
  VerifyImage(in, contents);
  return contents;
}

TEST(ImageReader, BuiltImagesReadBackSound) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {dir.File("A/GAME.PRG", 1000), dir.File("A/TOOLS.ZUV", 70000)},
      {dir.File("B/empty.prg", 0), dir.File("B/" + std::string(40, 'l') + ".prg", 513)},
      {dir.File("C/x.img", 131072 + 5), dir.File("C/y.zip", 65536)},
  };
  for (const auto& sources : cases) {
    const ImageContents contents = ReadAndVerify(BuildToString(sources, "HEAD"));
    EXPECT_EQ(contents.problems, std::vector<std::string>{});
    EXPECT_EQ(contents.entries.size(), sources.size() + 1);
    EXPECT_EQ(contents.header, "HEAD" + std::string(20, ' '));
  }
  const ImageContents example = ReadAndVerify(BuildToString(cases[1], kDesignedHeaderText));
  ASSERT_EQ(example.entries.size(), 3u);
  EXPECT_EQ(example.entries[2].name, "TOOLS");
  EXPECT_TRUE(example.entries[2].nested);
  EXPECT_EQ(example.entries[2].offset, 0x8400u);
  EXPECT_EQ(example.entries[2].size, 0x1170u);
  EXPECT_EQ(example.listingLength, 110u);
  ASSERT_EQ(example.listing.size(), 4u);
  EXPECT_EQ(example.listing[1].number, 4);
  EXPECT_EQ(example.listing[1].text, "   \"GAME\"             PRG");
}

// Images as the tools leave them, with whatever follows them on the file or card: every entry
// but the last has its exact length, the last one the least its fields allow, or, in a file that
// ends where its slot does, the slot's.
TEST(ImageReader, LengthsOfImagesWithBytesAfterThem) {
  TempDir dir;
  const std::string built =
      BuildToString({dir.File("A/GAME.PRG", 1000), dir.File("A/STARS.PRG", 700416)}, "");
  const std::string small = BuildToString({dir.File("B/EMPTY.PRG", 0)}, "");
  // 65,749 blocks: the line's number (213) has three digits, the count it stands for five.
  const std::string longPath = dir.File("C/LONG.PRG", 0);
  std::filesystem::resize_file(longPath, 16'700'000);
  const std::string longImage = BuildToString({longPath}, "");
  const std::uint64_t starsAt = 16384 + 16384 + 1024;
  const std::size_t ambiguous = 65536 * 254;  // a length this much longer has the same fields
  const ImageEnd card = ImageEnd::NotStored;
  const ImageEnd file = ImageEnd::AtLength;
  struct Case {
    const char* what;
    std::string image;
    ImageEnd source;
    std::vector<std::uint64_t> lengths;
    bool lastIsMinimum;
    std::uint64_t end;
  };
  const std::vector<Case> cases = {
      {"exactly the image", built, card, {109, 1000, 700416}, false, starsAt + 700416},
      {"followed by zeros",
       built + std::string(300000, '\0'),
       card,
       {109, 1000, 700416},
       false,
       starsAt + 700416},
      {"followed by 0xAA",
       built + std::string(300000, '\xAA'),
       card,
       {109, 1000, 700416},
       false,
       starsAt + 700416},
      {"on a large card",
       built + std::string(ambiguous, '\x5A'),
       card,
       {109, 1000, 700416},
       true,
       starsAt + 700416},
      {"a file that ends with it, as large",
       built + std::string(ambiguous, '\0'),
       file,
       {109, 1000, 700416 + ambiguous},
       false,
       starsAt + 700416 + ambiguous},
      {"a file with bytes after it",
       built + std::string(300, '\0'),
       file,
       {109, 1000, 700416},
       false,
       starsAt + 700416},
      {"an empty last entry", small + std::string(4096, '\x5A'), card, {82, 0}, false, 32768},
      {"65,749 blocks on a card",
       longImage + std::string(4096, '\0'),
       card,
       {79, 16'700'000},
       false,
       32768 + 16'700'416},
      {"65,749 blocks in a file", longImage, file, {79, 16'700'000}, false, 32768 + 16'700'416},
  };
  for (const Case& c : cases) {
    const ImageContents contents = ReadAndVerify(c.image, c.source);
    EXPECT_EQ(contents.problems, std::vector<std::string>{}) << c.what;
    std::vector<std::uint64_t> lengths;
    for (const DirectoryItem& entry : contents.entries) lengths.push_back(entry.length.value_or(1));
    EXPECT_EQ(lengths, c.lengths) << c.what;
    EXPECT_EQ(contents.entries.back().lengthIsMinimum, c.lastIsMinimum) << c.what;
    EXPECT_EQ(contents.imageEnd, c.end) << c.what;
    if (c.source != card) continue;
    // A volume whose length the system doesn't tell holds what it holds: the same rule.
    std::istringstream volume(c.image);
    const ImageContents untold = ReadImage(volume, std::nullopt);
    EXPECT_EQ(untold.entries.back().length, contents.entries.back().length) << c.what;
    EXPECT_EQ(untold.entries.back().lengthIsMinimum, c.lastIsMinimum) << c.what << ", untold";
  }

  // Without a listing line to give its block count, the size field alone: the least length.
  std::string damaged = built + std::string(100000, '\0');
  damaged[16384 + 62] = damaged[16384 + 63] = '\0';  // a null link: the program ends early
  const ImageContents contents = ReadAndVerify(damaged);
  EXPECT_EQ(contents.entries.back().length, 700416u % 65536);
  EXPECT_TRUE(contents.entries.back().lengthIsMinimum);
  EXPECT_FALSE(contents.IsSound());
  // In a file that ends with the slot, the slot tells.
  damaged.resize(built.size());
  EXPECT_EQ(ReadAndVerify(damaged, ImageEnd::AtLength).entries.back().length, 700416u);
}

// A volume whose length the system doesn't tell is read as far as it goes: the image is judged
// by what it holds, and only a read that ends early is a truncated image.
TEST(ImageReader, AVolumeOfUnknownLengthIsReadAsFarAsItGoes) {
  TempDir dir;
  const std::string card =
      BuildToString({dir.File("GAME.PRG", 1000)}, "") + std::string(65536, '\xE5');
  constexpr std::optional<std::uint64_t> kUnknown;
  std::istringstream whole(card);
  ImageContents contents = ReadImage(whole, kUnknown);
  VerifyImage(whole, contents);
  EXPECT_EQ(contents.problems, std::vector<std::string>{});
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[1].name, "GAME");
  EXPECT_EQ(contents.entries[1].length, 1000u);

  std::istringstream cut(card.substr(0, 1000));
  EXPECT_EQ(ReadImage(cut, kUnknown).problems,
            std::vector<std::string>{
                "the image is truncated: 1000 bytes, less than the directory area's 16384"});
}

// Images damaged in one way each, and the problem found first.
TEST(ImageReader, DamagedImagesAreReportedNotRead) {
  const std::string good = BuildToString({}, "");
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string notAnImage;  // empty: still taken for an image
    std::string problem;     // the first detail, if any
  };
  const std::vector<Case> cases = {
      {"truncated", [](std::string& i) { i.resize(1000); }, "it is shorter than a directory area",
       "the image is truncated: 1000 bytes, less than the directory area's 16384"},
      {"no end marker", [](std::string& i) { std::fill(i.begin() + 8, i.begin() + 16384, '\x01'); },
       "no directory could be read", "the directory has no end marker after its entry at 0x3FF8"},
      {"zeros everywhere", [](std::string& i) { std::fill(i.begin(), i.end(), '\0'); },
       "the directory area is blank (every byte 0x00)", ""},
      {"erased", [](std::string& i) { std::fill(i.begin(), i.end(), '\xFF'); },
       "the directory area is blank (every byte 0xFF)", ""},
      {"a file system's boot sector", [](std::string& i) { i[0] = '\xEB', i[1] = 0x3C; },
       "no directory could be read",
       "the entry at 0x0 has a name of 235 bytes, longer than any entry's 127"},
      {"name past the area",
       [](std::string& i) {
         i[8] = '\xFE';  // the skip marker too early, then an entry too long for the area
         std::fill(i.begin() + 512, i.begin() + 16384, '\x7F');
       },
       "no directory could be read", "a sector-skip marker at 0x8 where an entry would still fit"},
      {"no listing entry", [](std::string& i) { i[1] = 'X'; },
       "there is no entry \"$\" for the listing program", ""},
      {"first slot moved", [](std::string& i) { i[4] = '\x42'; },
       "the first entry's slot is not at 0x4000", ""},
      {"listing without end",
       [](std::string& i) { std::fill(i.begin() + 16384 + 2, i.end(), '\x01'); }, "",
       "the listing's line at 0x4002 runs to the end of its slot without ending"},
      {"listing slot cut off", [](std::string& i) { i.resize(16384 + 40); }, "",
       "the listing's line at 0x4020 runs to the end of its slot without ending"},
      {"wrong listing size", [](std::string& i) { i[7] = '\x35'; }, "",
       "the size field of \"$\" at 0x6 holds 53, but its listing program is 52 bytes"},
      {"no load address", [](std::string& i) { i[16384] = 0; }, "",
       "the listing program at 0x4000 does not start with its load address 01 04"},
      {"dirt after the end marker", [](std::string& i) { i[100] = 1, i[101] = 2, i[300] = 3; }, "",
       "non-zero bytes at 0x64 in the padding after the marker at 0x8"},
      {"dirt after the listing", [](std::string& i) { i[16384 + 60] = 'x'; }, "",
       "non-zero bytes at 0x403C in the padding of the listing's slot after its program"},
  };
  for (const Case& c : cases) {
    std::string image = good;
    c.damage(image);
    const ImageContents contents = ReadAndVerify(image);
    EXPECT_EQ(contents.notAnImage, c.notAnImage) << c.what;
    ASSERT_FALSE(contents.IsSound()) << c.what;
    EXPECT_EQ(contents.problems.empty() ? "" : contents.problems.front(), c.problem) << c.what;
  }
}

TEST(ImageReader, EachRunOfDirtInThePaddingIsReportedOnce) {
  std::string image = BuildToString({}, "");
  for (std::size_t at = 1000; at < 16384; at += 2) image[at] = '\x55';
  const ImageContents contents = ReadAndVerify(image);
  EXPECT_EQ(contents.problems,
            (std::vector<std::string>{
                "non-zero bytes at 0x3E8 in the padding after the marker at 0x8",
                "non-zero bytes at 0x3EA in the padding after the marker at 0x8",
                "non-zero bytes at 0x3EC in the padding after the marker at 0x8",
                "non-zero bytes at 0x3EE in the padding after the marker at 0x8",
                "7688 more runs of non-zero bytes in the padding after the marker at 0x8"}));
}

TEST(ImageReader, ListingThatDisagreesWithTheDirectory) {
  TempDir dir;
  std::string image = BuildToString({dir.File("game.prg", 1000), dir.File("tool.zuv", 10)}, "");
  image[8 + 5] = '\x80';             // GAME's nested-image flag: the listing still calls it PRG
  image[16384 + 32 + 30 + 9] = 'X';  // TOOL shown as TXOL
  const ImageContents contents = ReadAndVerify(image);
  EXPECT_EQ(contents.problems,
            (std::vector<std::string>{
                "the listing's line at 0x4020 for \"GAME\" does not match its entry",
                "the listing's line at 0x403E for \"TOOL\" does not match its entry"}));
}

// Damaged bytes, one at a time, and random images: the reader reports, never crashes or reads
// past the end. The sanitizer build runs these too. Left out of the damage: what no reader can
// tell from a real value (the header text, low bits of a size that still fit the slot, the
// bytes past the last entry's data) and the links of the listing, which the machine redoes.
TEST(ImageReader, SurvivesEveryOneByteDamageAndRandomBytes) {
  TempDir dir;
  const std::string good = BuildToString(
      {dir.File("a.prg", 1000), dir.File("b.zuv", 70000), dir.File("c.prg", 0)}, "HEADER");
  for (std::size_t at : {0u, 1u, 2u, 5u, 7u, 8u, 9u, 13u, 19u, 25u, 26u, 32u}) {
    for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
      std::string image = good;
      if (static_cast<unsigned char>(image[at]) == value) continue;
      image[at] = static_cast<char>(value);
      EXPECT_FALSE(ReadAndVerify(image).IsSound()) << "directory byte " << at << " = " << value;
    }
  }
  for (std::size_t at = 16384; at < 16384 + 140; ++at) {
    if (at >= 16384 + 7 && at < 16384 + 31) continue;
    if (good[at] == '\x01' && (good[at - 1] == '\x01' || good[at + 1] == '\x01')) continue;
    std::string image = good;
    image[at] = static_cast<char>(image[at] ^ 0x5A);
    EXPECT_FALSE(ReadAndVerify(image).IsSound()) << "listing byte " << at;
  }

  std::mt19937 random(20261222);
  for (int round = 0; round < 300; ++round) {
    std::string image(random() % 40000, '\0');
    for (char& c : image) c = static_cast<char>(random());
    EXPECT_FALSE(ReadAndVerify(image).notAnImage.empty());
  }
}

}  // namespace
}  // namespace zuv
