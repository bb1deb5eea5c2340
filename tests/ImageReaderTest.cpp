#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "BuildImage.h"
#include "FileSource.h"
#include "ImageReader.h"
#include "ListingProgram.h"
#include "TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::RecordingReporter;
using test::TempDir;

std::string BuildToString(const std::vector<std::string>& sources, const std::string& header) {
  std::ostringstream image;
  RecordingReporter reporter;
  const TargetOpener open = [&](const TargetRequest&) -> TargetOpening {
    return {std::make_unique<StreamTarget>(image), {}};
  };
  EXPECT_EQ(BuildImage({sources, header, "x", BuildMode::Create, '/', platform::OpenFileSource},
                       open, reporter)
                .outcome,
            BuildOutcome::Saved);
  return image.str();
}

ImageContents ReadAndVerify(const std::string& image, bool isDevice = false) {
  std::istringstream in(image);
  ImageContents contents = ReadImage(in, image.size());
  if (contents.problems.empty()) VerifyImage(contents, isDevice);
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

// Images damaged in one way each, and the problem found first.
TEST(ImageReader, DamagedImagesAreReportedNotRead) {
  const std::string good = BuildToString({}, "");
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"truncated", [](std::string& i) { i.resize(1000); },
       "the image is truncated: 1000 bytes, less than the directory area's 16384"},
      {"no end marker", [](std::string& i) { std::fill(i.begin() + 8, i.begin() + 16384, '\x01'); },
       "the directory has no end marker"},
      {"zeros everywhere", [](std::string& i) { std::fill(i.begin(), i.begin() + 16384, '\0'); },
       "the entry at 0x3FFC runs past the directory area"},
      {"name past the area",
       [](std::string& i) {
         i[8] = '\xFE';  // the skip marker too early, then an entry too long for the area
         std::fill(i.begin() + 512, i.begin() + 16384, '\x7F');
       },
       "a sector-skip marker at 0x8 where an entry would still fit"},
      {"no listing entry", [](std::string& i) { i[1] = 'X'; },
       "there is no entry \"$\" for the listing program"},
      {"listing without end",
       [](std::string& i) { std::fill(i.begin() + 16384 + 2, i.end(), '\x01'); },
       "the listing's lines run out of its slot"},
      {"listing slot cut off", [](std::string& i) { i.resize(16384 + 40); },
       "the listing's lines run out of its slot"},
      {"wrong listing size", [](std::string& i) { i[7] = '\x35'; },
       "the size of \"$\" is 53, but its listing program is 52 bytes"},
      {"slot moved", [](std::string& i) { i[4] = '\x42'; },
       "the listing program does not start with its load address"},
  };
  for (const Case& c : cases) {
    std::string image = good;
    c.damage(image);
    const ImageContents contents = ReadAndVerify(image);
    ASSERT_FALSE(contents.problems.empty()) << c.what;
    EXPECT_EQ(contents.problems.front(), c.problem) << c.what;
  }
}

TEST(ImageReader, ListingThatDisagreesWithTheDirectory) {
  TempDir dir;
  std::string image = BuildToString({dir.File("game.prg", 1000), dir.File("tool.zuv", 10)}, "");
  image[8 + 5] = '\x80';             // GAME's nested-image flag: the listing still calls it PRG
  image[16384 + 32 + 30 + 9] = 'X';  // TOOL shown as TXOL
  const ImageContents contents = ReadAndVerify(image);
  EXPECT_EQ(contents.problems,
            (std::vector<std::string>{"the listing's line for \"GAME\" does not match its entry",
                                      "the listing's line for \"TOOL\" does not match its entry"}));
}

// Damaged bytes, one at a time, and random images: the reader reports, never crashes or reads
// past the end. The sanitizer build runs these too. Left out of the damage: what no reader can
// tell from a real value (the header text, low bits of a size that still fit the slot, the
// padding after the end marker) and the links of the listing, which the machine redoes.
TEST(ImageReader, SurvivesEveryOneByteDamageAndRandomBytes) {
  TempDir dir;
  const std::string good = BuildToString(
      {dir.File("a.prg", 1000), dir.File("b.zuv", 70000), dir.File("c.prg", 0)}, "HEADER");
  for (std::size_t at : {0, 1, 2, 5, 7, 8, 9, 13, 19, 25, 26, 32}) {
    for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
      std::string image = good;
      if (static_cast<unsigned char>(image[at]) == value) continue;
      image[at] = static_cast<char>(value);
      EXPECT_FALSE(ReadAndVerify(image).problems.empty())
          << "directory byte " << at << " = " << value;
      (void)ReadAndVerify(image, true);  // the same bytes read as a card
    }
  }
  for (std::size_t at = 16384; at < 16384 + 140; ++at) {
    if (at >= 16384 + 7 && at < 16384 + 31) continue;
    if (good[at] == '\x01' && (good[at - 1] == '\x01' || good[at + 1] == '\x01')) continue;
    std::string image = good;
    image[at] = static_cast<char>(image[at] ^ 0x5A);
    EXPECT_FALSE(ReadAndVerify(image).problems.empty()) << "listing byte " << at;
  }

  std::mt19937 random(20261222);
  for (int round = 0; round < 300; ++round) {
    std::string image(random() % 40000, '\0');
    for (char& c : image) c = static_cast<char>(random());
    EXPECT_FALSE(ReadAndVerify(image).problems.empty());
  }
}

}  // namespace
}  // namespace zuv
