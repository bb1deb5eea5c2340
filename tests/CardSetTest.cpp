#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/CardSet.h"
#include "platform/volumes/VolumeNames.h"
#include "tests/TestSupport.h"

namespace zuv::jobs {
namespace {

using test::TempDir;

bool SameRows(const std::vector<SetRow>& a, const std::vector<SetRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].source != b[i].source || a[i].entry != b[i].entry || a[i].name != b[i].name ||
        a[i].unpack != b[i].unpack) {
      return false;
    }
  }
  return true;
}

// Saved and read again, a set is the same; its sources inside the set's folder are written
// relative to it, others as they are, and read against the folder the file is in.
TEST(CardSet, SavedAndReadAgainWithRelativeSources) {
  TempDir dir;
  TempDir elsewhere;
  CardSet set;
  set.header = "MY GAMES \xA9";
  set.order = SourceOrder::AsListed;
  set.rows = {{dir / "games/boulder.prg", "", "BOULDER DASH \xC4"},
              {elsewhere / "tools.zuv", "MONITOR", "", Unpack::Contents},
              {dir / "disk.d64", "", "", Unpack::WholeFile}};
  ASSERT_TRUE(SaveCardSet(set, dir / "my.zuvset").IsOk());

  const std::string text = CardSetText(set, platform::PathBytes(dir.Path()));
  EXPECT_NE(text.find("\"source\": \"games/boulder.prg\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\": \"BOULDER DASH \xC3\x84\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"order\": \"as listed\""), std::string::npos) << text;
  EXPECT_EQ(text.find(".."), std::string::npos) << text;

  const Result<CardSet> read = LoadCardSet(dir / "my.zuvset");
  ASSERT_TRUE(read) << read.Message() << " " << read.Reason();
  EXPECT_EQ(read->header, set.header);
  EXPECT_EQ(read->order, SourceOrder::AsListed);
  EXPECT_TRUE(SameRows(read->rows, set.rows));

  // Moved with its files to another folder, it names the files there.
  const Result<CardSet> moved = ParseCardSet(text, platform::PathBytes(elsewhere.Path()));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->rows[0].source, elsewhere / "games/boulder.prg");
  EXPECT_EQ(moved->rows[1].source, elsewhere / "tools.zuv");
}

TEST(CardSet, DefaultsAndTheRequestItMakes) {
  const Result<CardSet> set =
      ParseCardSet(R"({"version": 1, "rows": [{"source": "a.prg"}, {"source": "b.zuv",
                       "entry": "HELLO", "unpack": true}]})",
                   platform::PathBytes(std::filesystem::path("/cards")));
  ASSERT_TRUE(set) << set.Reason();
  EXPECT_EQ(set->header, kDesignedHeaderText);
  EXPECT_EQ(set->order, SourceOrder::ByPath);
  BuildRequest request;
  UseCardSet(*set, request);
  ASSERT_EQ(request.sources.size(), 2u);
  EXPECT_EQ(request.sources[1],
            platform::PathBytes(std::filesystem::path("/cards/b.zuv").make_preferred()));
  EXPECT_EQ(request.picks[1].entry, "HELLO");
  EXPECT_EQ(request.picks[1].label, "row 2");
  EXPECT_EQ(request.header, kDesignedHeaderText);
}

// What is wrong with a set is said with its line, its row or its member; nothing else is taken.
TEST(CardSet, MalformedSetsAreRefusedWithWhereTheyGoWrong) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"{\"version\": 1,\n \"rows\": [,]}", "line 2, column 11: syntax error"},
      {"", "line 1, column 1: syntax error"},
      {"[]", "the set is not a JSON object"},
      {R"({"rows": []})", "\"version\" is not 1"},
      {R"({"version": 2, "rows": []})", "\"version\" is not 1"},
      {R"({"version": 1})", "it has no \"rows\""},
      {R"({"version": 1, "rows": {}})", "\"rows\" is not a list"},
      {R"({"version": 1, "rows": [], "colour": 1})", "no member is called \"colour\""},
      {R"({"version": 1, "rows": [], "order": "by name"})",
       "\"order\" is neither \"by path\" nor \"as listed\""},
      {R"({"version": 1, "rows": [], "header": "\u0100"})",
       "\"header\" holds a character beyond U+00FF"},
      {R"({"version": 1, "rows": [{"source": "a"}, 3]})", "row 2: not an object"},
      {R"({"version": 1, "rows": [{"name": "A"}]})", "row 1: it has no \"source\""},
      {R"({"version": 1, "rows": [{"source": ""}]})", "row 1: \"source\" is not a path"},
      {R"({"version": 1, "rows": [{"source": "a", "name": 7}]})",
       "row 1: \"name\" is not a string"},
      {R"({"version": 1, "rows": [{"source": "a", "entry": ""}]})", "row 1: \"entry\" is empty"},
      {R"({"version": 1, "rows": [{"source": "a", "unpack": "no"}]})",
       "row 1: \"unpack\" is not true or false"},
      {R"({"version": 1, "rows": [{"source": "a", "sorce": "b"}]})",
       "row 1: no member is called \"sorce\""},
  };
  for (const auto& c : cases) {
    const Result<CardSet> set = ParseCardSet(c.text, "/");
    ASSERT_FALSE(set) << c.text;
    EXPECT_EQ(set.Reason().substr(0, std::string(c.reason).size()), c.reason) << c.text;
  }
}

// On Windows a set names a card by its raw volume (\\.\E:), kept as written, so that it builds
// the card's image again; a drive's root ("E:\") that picks an entry, as older builds of the
// window named the card, is refused rather than read as the drive's folder. A drive's root
// alone is a folder, as dropped.
TEST(CardSet, ACardIsNamedByItsVolumeNotItsDrivesRoot) {
  if (platform::kNativeVolumeStyle != platform::VolumeStyle::DriveLetter) {
    GTEST_SKIP() << "drives are named by letters on Windows alone";
  }
  const struct {
    const char* row;
    const char* source;  // as read; empty: refused
    const char* reason;
  } cases[] = {
      {R"({"source": "\\\\.\\E:", "entry": "A"})", "\\\\.\\E:", ""},
      {R"({"source": "E:\\"})", "E:\\", ""},
      {R"({"source": "E:\\", "entry": "A"})", "",
       "row 1: E:\\ is the folder of a drive, not the card in it (a card is named \\\\.\\E:; open "
       "the card and save the set again)"},
      {R"({"source": "e:/", "entry": "A", "name": "B"})", "", "row 1: e:\\ is the folder"},
  };
  for (const auto& c : cases) {
    const Result<CardSet> set =
        ParseCardSet(std::string(R"({"version": 1, "rows": [)") + c.row + "]}", "C:\\sets");
    if (*c.source == '\0') {
      ASSERT_FALSE(set) << c.row;
      EXPECT_EQ(set.Reason().substr(0, std::string(c.reason).size()), c.reason) << c.row;
      continue;
    }
    ASSERT_TRUE(set) << c.row << ": " << set.Reason();
    EXPECT_EQ(set->rows.at(0).source, c.source) << c.row;
  }
  CardSet card;
  card.rows = {{"\\\\.\\E:", "A", "A"}};
  const Result<CardSet> again = ParseCardSet(CardSetText(card, "C:\\sets"), "C:\\sets");
  ASSERT_TRUE(again) << again.Reason();
  EXPECT_EQ(again->rows.at(0).source, "\\\\.\\E:");
}

TEST(CardSet, AMissingFileIsNamed) {
  TempDir dir;
  const Result<CardSet> set = LoadCardSet(dir / "gone.zuvset");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.Message(), "couldn't read the card set " + (dir / "gone.zuvset") + "!");
  EXPECT_FALSE(set.Reason().empty());
}

}  // namespace
}  // namespace zuv::jobs
