// zuvimage cards, and what write and build tell the catalogue: a write recorded, a card known in
// another reader, finding a name, a card given back its image byte for byte, two writers at
// once, and a catalogue that can't be used. Files stand in for cards (write --force writes a
// file as it writes a volume); the catalogue of each test is in its own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "catalogue/Digest.h"
#include "cli/ZuvImageCli.h"
#include "tests/TestSupport.h"
#include "tests/ToolRunner.h"

namespace zuv {
namespace {

using test::Bytes;
using test::ReadAll;
using test::Slice;
using test::TempDir;
using test::ToolRun;

constexpr std::size_t kMiB = 1 << 20;

// The tool run in `dir`, its catalogue in dir/data.
ToolRun Tool(const TempDir& dir, const std::vector<std::string>& args,
             const std::string& before = "") {
  return test::Zuvimage(
      dir, args,
      "XDG_DATA_HOME=" + test::Quote(dir / "data") + "; export XDG_DATA_HOME; " + before);
}

nlohmann::json Cards(const TempDir& dir, const std::vector<std::string>& args = {}) {
  std::vector<std::string> all = {"cards", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  const ToolRun run = Tool(dir, all);
  EXPECT_EQ(run.status, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

std::string Digest(const Bytes& bytes) {
  return catalogue::DigestHex(bytes.data(), bytes.size());
}

TEST(CardsCli, AWriteIsRecordedAndTheCardGivenBackByteForByte) {
  TempDir dir;
  const std::string card = dir.File("card.img", 4 * kMiB, 0x5A);
  const Bytes game = test::Pattern(3000, 1);
  dir.Write("game.prg", game);
  ASSERT_EQ(Tool(dir, {"build", "-o", "one.zuv", "game.prg"}).status, 0);
  const Bytes one = ReadAll(dir / "one.zuv");
  const std::vector<std::string> write = {"write", "--yes", "--force", card, "game.prg"};
  const ToolRun first = Tool(dir, write);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "zuvimage: Image saved!\n");
  ASSERT_EQ(Slice(ReadAll(card), 0, one.size()), one);

  // Another image over it: what it held is kept first.
  dir.File("game.prg", 5000, 2);
  dir.File("more.prg", 700, 3);
  ToolRun second = Tool(dir, {"write", "--yes", "--force", card, "game.prg", "more.prg"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "zuvimage: Image saved!\n");
  const Bytes overwritten = ReadAll(card);
  ASSERT_NE(Slice(overwritten, 0, one.size()), one);

  const nlohmann::json cards = Cards(dir);
  ASSERT_TRUE(cards.is_array()) << cards;
  ASSERT_EQ(cards.size(), 3u);
  const nlohmann::json& written = cards[1];  // newest first: the second write, the first, the file
  EXPECT_EQ(cards[2]["device"], dir / "one.zuv");
  std::vector<std::string> fields;
  for (const auto& [field, value] : written.items()) fields.push_back(field);
  EXPECT_EQ(fields, (std::vector<std::string>{"device", "digest", "entries", "header", "id",
                                              "label", "size", "written"}));
  EXPECT_EQ(written["device"], card);
  EXPECT_EQ(written["size"], 4 * kMiB);
  EXPECT_EQ(written["header"], "\"SIMPLE ZUV V1.0 \" AD 2A");
  EXPECT_EQ(written["digest"], Digest(one));
  EXPECT_EQ(written["entries"], nlohmann::json::parse(R"([{"name": "GAME", "type": "PRG",
      "length": 3000, "digest": ")" + Digest(game) + "\"}]"));
  EXPECT_EQ(cards[2]["digest"], written["digest"]);
  const std::string id = std::to_string(written["id"].get<int>());

  const ToolRun listed = Tool(dir, {"cards"});
  EXPECT_NE(listed.out.find(id + "  "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("written to " + card +
                            " (4.2 MB)  \"SIMPLE ZUV V1.0 \" AD 2A  1 "
                            "program  kept\n"),
            std::string::npos)
      << listed.out;

  const ToolRun restored = Tool(dir, {"cards", "--restore", id, card, "--yes", "--force"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.err, "zuvimage: Image saved!\n");
  const Bytes now = ReadAll(card);
  EXPECT_EQ(Slice(now, 0, one.size()), one);
  // Past its image the card keeps what it had: the rest of the second image, then its own.
  EXPECT_EQ(Slice(now, one.size(), now.size() - one.size()),
            Slice(overwritten, one.size(), overwritten.size() - one.size()));
  // The image it replaced was kept in turn, and the restore is a write of its own.
  const nlohmann::json after = Cards(dir);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0]["digest"], Digest(one));

  // Past the limit for kept images, what the card holds is not kept, and the write says so.
  const ToolRun limit = Tool(dir, {"cards", "--keep-limit", "20k"});
  EXPECT_EQ(limit.err,
            "zuvimage: catalogue: the old images of cards are kept up to 20 kB in all\n");
  ASSERT_EQ(limit.status, 0);
  const ToolRun unkept = Tool(dir, {"write", "--yes", "--force", card, "game.prg"});
  EXPECT_EQ(unkept.err,
            "zuvimage: Image saved!\nzuvimage: catalogue: the card's image (35 kB) is larger than "
            "the limit for kept images, and was not kept\n");
  ASSERT_EQ(Tool(dir, write).status, 0);
  ASSERT_EQ(Tool(dir, {"cards", "--restore", id, card, "--yes", "--force"}).status, 0);

  // What can't be given back is said, and nothing is written.
  const Bytes last = ReadAll(card);
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"cards", "--restore", "999", card, "--yes", "--force"},
        {"cards", "--restore", "first", card, "--yes", "--force"},
        {"cards", "--restore", id, card, "--yes"}}) {
    const ToolRun run = Tool(dir, refused);
    EXPECT_NE(run.status, 0) << refused[2] << " " << refused.back();
    EXPECT_EQ(ReadAll(card), last);
  }
}

// Each card is read on a thread of its own, and written once what it held is kept: an image of
// many pieces, on cards written one at a time and several at once, is kept byte for byte, and the
// card then holds the new image.
TEST(CardsCli, ImagesOfManyPiecesAreKeptAsTheCardsAreWritten) {
  TempDir dir;
  std::vector<std::string> cards;
  std::vector<Bytes> held;
  for (int i = 0; i < 3; ++i) {
    const std::string image = "old" + std::to_string(i) + ".zuv";
    dir.File("old.prg", 3 * kMiB + 1000 * static_cast<std::size_t>(i),
             static_cast<std::uint8_t>(i + 1));
    ASSERT_EQ(Tool(dir, {"build", "-o", image, "old.prg"}).status, 0);
    held.push_back(ReadAll(dir / image));
    cards.push_back(dir.File("card" + std::to_string(i) + ".img", 8 * kMiB, 0x5A));
    std::ofstream(cards.back(), std::ios::binary | std::ios::in)
        .write(reinterpret_cast<const char*>(held.back().data()),
               static_cast<std::streamsize>(held.back().size()));
  }
  dir.File("new.prg", 5 * kMiB, 9);
  ASSERT_EQ(Tool(dir, {"build", "-o", "new.zuv", "new.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "new.zuv");

  const ToolRun one = Tool(dir, {"write", "--yes", "--force", cards[0], "new.prg"});
  ASSERT_EQ(one.status, 0) << one.err;
  const ToolRun two =
      Tool(dir, {"write", "--yes", "--force", "--to", cards[1], "--to", cards[2], "new.prg"});
  ASSERT_EQ(two.status, 0) << two.err;

  std::vector<Bytes> kept;
  for (const auto& file : std::filesystem::directory_iterator(dir / "data/zuvimage/kept")) {
    kept.push_back(ReadAll(file.path().string()));
  }
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(Slice(ReadAll(cards[i]), 0, image.size()), image) << cards[i];
    EXPECT_NE(std::find(kept.begin(), kept.end(), held[i]), kept.end()) << cards[i];
  }
  EXPECT_EQ(kept.size(), cards.size());
}

TEST(CardsCli, ACardIsKnownInAnotherReaderByWhatItHolds) {
  TempDir dir;
  const std::string card = dir.File("card.img", 4 * kMiB);
  dir.File("game.prg", 3000, 1);
  ASSERT_EQ(
      Tool(dir, {"write", "--yes", "--force", "--header", "GAMES 7", card, "game.prg"}).status, 0);
  // The same card in another reader: another device with the same bytes.
  const std::string other = dir / "other.img";
  std::filesystem::copy_file(card, other);
  const Bytes before = ReadAll(other);

  const test::Environment data("XDG_DATA_HOME", dir / "data");
  const test::Environment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / ".no-bus"));
  const std::string game = dir / "game.prg";
  const char* argv[] = {"zuvimage", "write", "--force", other.c_str(), game.c_str()};
  std::istringstream in("\n");
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunZuvImage(5, argv, {in, out, err, true}), cli::kExitFailed);
  const std::string today = nlohmann::json::parse(Tool(dir, {"cards", "--json"}).out)[0]["written"]
                                .get<std::string>()
                                .substr(0, 10);
  EXPECT_EQ(err.str(), "Are you sure that you want to overwrite drive " + other +
                           " with the ZUV image?\nIt holds the card image GAMES 7 with 1 "
                           "program, written " +
                           today + ". [y/N] ");
  EXPECT_EQ(ReadAll(other), before);
}

TEST(CardsCli, FindsTheCardsHoldingPartOfANameInAnyCase) {
  TempDir dir;
  dir.File("PacMan.prg", 100);
  dir.File("tetris.prg", 200);
  dir.File("pacman2.prg", 300);
  ASSERT_EQ(Tool(dir, {"build", "-o", "a.zuv", "PacMan.prg", "tetris.prg"}).status, 0);
  ASSERT_EQ(Tool(dir, {"build", "-o", "b.zuv", "pacman2.prg"}).status, 0);

  const ToolRun found = Tool(dir, {"cards", "--find", "acm"});
  ASSERT_EQ(found.status, 0) << found.err;
  const std::size_t b = found.out.find("saved as " + (dir / "b.zuv"));
  const std::size_t a = found.out.find("saved as " + (dir / "a.zuv"));
  ASSERT_NE(a, std::string::npos) << found.out;
  ASSERT_LT(b, a) << found.out;  // newest first
  EXPECT_NE(found.out.find("\n    \"PACMAN2\"  PRG  300 bytes\n"), std::string::npos);
  EXPECT_EQ(found.out.find("TETRIS"), std::string::npos) << found.out;  // only what matched

  const nlohmann::json tetris = Cards(dir, {"--find", "TeTr"});
  ASSERT_EQ(tetris.size(), 1u);
  EXPECT_EQ(tetris[0]["device"], dir / "a.zuv");
  EXPECT_EQ(tetris[0]["entries"].size(), 2u);  // the record whole

  const ToolRun none = Tool(dir, {"cards", "--find", "zork"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "zuvimage: no card holds an entry of that name\n");
}

TEST(CardsCli, TwoWritersAtOnceLoseNoRecord) {
  TempDir dir;
  dir.File("x.prg", 1000);
  ASSERT_EQ(Tool(dir, {"build", "-o", "first.zuv", "x.prg"}).status, 0);
  std::string together;
  constexpr int kWriters = 12;
  for (int i = 0; i < kWriters; ++i) {
    const std::string n = std::to_string(i);
    together += test::Quote(ZUVIMAGE_PATH) + " build -o a" + n + ".zuv x.prg 2>e" + n + " & ";
  }
  const ToolRun run = Tool(dir, {"cards", "--json"}, together + "wait; ");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out).size(), kWriters + 1u);
  for (int i = 0; i < kWriters; ++i) {
    const Bytes errors = ReadAll(dir / ("e" + std::to_string(i)));
    EXPECT_EQ(std::string(errors.begin(), errors.end()), "zuvimage: Image saved!\n");
  }
}

TEST(CardsCli, TheWorkGoesOnWhenTheCatalogueCantBeUsed) {
  TempDir dir;
  dir.File("x.prg", 1000);
  // A damaged database: set aside beside it, and a new one started.
  dir.File("data/zuvimage/catalogue.sqlite3", 5000, 7);
  const ToolRun damaged = Tool(dir, {"build", "-o", "x.zuv", "x.prg"});
  ASSERT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_EQ(
      damaged.err.rfind("zuvimage: Image saved!\nzuvimage: catalogue: the catalogue " +
                            (dir / "data/zuvimage/catalogue.sqlite3") + " could not be used (",
                        0),
      0u)
      << damaged.err;
  EXPECT_NE(damaged.err.find("set aside as " + (dir / "data/zuvimage/catalogue.sqlite3.damaged-")),
            std::string::npos);
  EXPECT_EQ(Cards(dir).size(), 1u);

  // No database can be made at all: said, and the image saved.
  dir.File("nowhere", 10);
  const ToolRun none =
      test::Zuvimage(dir, {"build", "-o", "y.zuv", "x.prg"},
                     "XDG_DATA_HOME=" + test::Quote(dir / "nowhere") + "; export XDG_DATA_HOME; ");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err.rfind("zuvimage: Image saved!\nzuvimage: catalogue: it can't be used (", 0),
            0u)
      << none.err;
  EXPECT_EQ(ReadAll(dir / "y.zuv"), ReadAll(dir / "x.zuv"));
}

}  // namespace
}  // namespace zuv
