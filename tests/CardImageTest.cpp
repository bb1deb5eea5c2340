/*
 * Checks that ReadCardImage takes apart what BuildImage puts together. The fixture makes five
 * in-memory sources and builds them into one image held as bytes; each fixture test reads that
 * image back and compares the entries, or cuts it short first. A separate test feeds in bytes that
 * are no image and expects a refusal with a reason.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "collections/CardImage.h"
#include "image/BuildImage.h"
#include "tests/CollectionsSupport.h"

namespace zuv::test {
namespace {

using collections::ReadCardImage;

// A card image written by the builder, from files in memory.
Bytes BuildFrom(MemoryFiles& files, const std::vector<std::string>& sources) {
  std::ostringstream out;
  BuildRequest request{sources, "HEADER", "t.zuv", BuildMode::Create, '/', files.Opener()};
  RecordingReporter reporter;
  // The target writes into `out` by reference, so `out` has to outlive the build.
  const TargetOpener open = [&out](const TargetRequest&) -> TargetOpening {
    return TargetOpening(std::make_unique<StreamTarget>(out));
  };
  // An EXPECT, since ASSERT can't be used in a function that returns a value; after a failed build
  // the caller still gets whatever bytes were written.
  EXPECT_EQ(BuildImage(request, open, reporter).outcome, BuildOutcome::Saved);
  const std::string image = out.str();
  return Bytes(image.begin(), image.end());
}

class CardImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"a.prg", 1000}, {"b.prg", 0}, {"c.prg", 512}, {"tools.zuv", 70000}, {"z.prg", 700}}) {
      // The last argument is the size modulo 256: 1000 gives 232 and 70000 gives 112, while 0 and
      // 512 both give 0.
      sources_.push_back(files_.File(name, size, static_cast<std::uint8_t>(size)));
    }
    image_ = BuildFrom(files_, sources_);
  }

  MemoryFiles files_;
  std::vector<std::string> sources_;
  Bytes image_;
};

// Its entries but "$", in its order; a nested image stays one.
TEST_F(CardImageTest, GivesItsEntriesButTheListing) {
  const auto contents = ReadCardImage(InMemory("old.zuv", image_));
  ASSERT_TRUE(contents) << contents.Reason();
  std::vector<std::pair<std::string, Bytes>> expected;
  for (const std::string& source : sources_) {
    expected.emplace_back(DeriveEntryName(source, '/').name, files_.Read(source));
  }
  EXPECT_EQ(NamesAndBytes(*contents), expected);
  // The message is evaluated only when the check fails, so `[0]` is never reached on an empty
  // list.
  EXPECT_TRUE(contents->notes.empty()) << NoteTexts(*contents)[0];
  std::vector<EntryKind> kinds;
  for (const SourceEntry& entry : contents->entries) kinds.push_back(entry.kind);
  EXPECT_EQ(kinds,
            (std::vector<EntryKind>{EntryKind::Program, EntryKind::Program, EntryKind::Program,
                                    EntryKind::NestedImage, EntryKind::Program}));
}

// Cut inside the last slot: that entry is said, the others still come out.
TEST_F(CardImageTest, TruncatedImageSaysWhichEntryIsCut) {
  // Each test gets its own fixture, so the cut doesn't reach the other test.
  image_.resize(image_.size() - 512);
  const auto contents = ReadCardImage(InMemory("old.zuv", image_));
  ASSERT_TRUE(contents) << contents.Reason();
  EXPECT_EQ(contents->entries.size(), 4u);
  ASSERT_FALSE(contents->notes.empty());
  bool named = false;
  for (const std::string& text : NoteTexts(*contents)) {
    EXPECT_EQ(text.rfind("old.zuv: ", 0), 0u) << text;
    // The capital matters: the "old.zuv: " prefix has a small z and can't match.
    named = named || text.find("Z") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST(CardImageRefusalTest, RefusesWhatIsNoCardImage) {
  for (const Bytes& bytes : {Bytes{}, Pattern(100), Bytes(40000, 0)}) {
    const auto contents = ReadCardImage(InMemory("x.zuv", bytes));
    ASSERT_FALSE(contents);
    EXPECT_FALSE(contents.Reason().empty());
  }
}

}  // namespace
}  // namespace zuv::test
