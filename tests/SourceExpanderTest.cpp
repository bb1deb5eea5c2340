#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "image/BuildImage.h"
#include "image/ImageFormat.h"
#include "image/SourceExpander.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::RecordingReporter;
using test::Slice;

// A piece of a container, read from it on demand.
class Piece : public ImageSource {
 public:
  Piece(std::shared_ptr<ImageSource> container, std::uint64_t offset, std::uint64_t length)
      : container_(std::move(container)), offset_(offset), length_(length) {}
  const std::string& Path() const override { return container_->Path(); }
  std::uint64_t Length() const override { return length_; }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset >= length_) return {};
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), length_ - offset));
    return container_->ReadAt(offset_ + offset, into.first(wanted));
  }

 private:
  std::shared_ptr<ImageSource> container_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

// A ".box" holds two programs: ZED, its first 100 bytes, then ALPHA, nested, the rest; a box
// shorter than 100 bytes is damaged.
class BoxReader : public ContainerReader {
 public:
  bool Takes(ImageSource& source) const override {
    const std::string& path = source.Path();
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".box") == 0;
  }
  Result<ContainerContents> Read(std::shared_ptr<ImageSource> container) const override {
    if (container->Length() < 100) return Result<ContainerContents>::Error("", "box too short");
    ContainerContents contents;
    const std::uint64_t rest = container->Length() - 100;
    contents.entries.push_back(
        {"ZED", EntryKind::Program, "box: ZED", std::make_unique<Piece>(container, 0, 100)});
    contents.entries.push_back({"ALPHA", EntryKind::NestedImage, "box: ALPHA",
                                std::make_unique<Piece>(container, 100, rest)});
    contents.notes.push_back({ContainerNote::Kind::Skipped, container->Path() + ": NOTES skipped"});
    return contents;
  }
};

struct BoxBuild {
  BuildResult result;
  Bytes image;
  RecordingReporter reporter;
  std::vector<std::string> offered;  // the sources the target was told of
};

BoxBuild BuildWithBoxes(test::MemoryFiles& files, const std::vector<std::string>& sources) {
  auto expander = std::make_shared<DefaultExpander>();
  expander->AddReader(std::make_shared<BoxReader>());
  BuildRequest request{sources,        "",      "t", BuildMode::Create, kNativeSeparator,
                       files.Opener(), expander};
  BoxBuild built;
  std::ostringstream out;
  built.result = BuildImage(
      request,
      [&](const TargetRequest& target) -> TargetOpening {
        for (const ImageSource* source : target.sources) built.offered.push_back(source->Path());
        return TargetOpening(std::make_unique<StreamTarget>(out));
      },
      built.reporter);
  const std::string bytes = out.str();
  built.image.assign(bytes.begin(), bytes.end());
  return built;
}

// A container's entries stand where its path sorts, in its own order; it is opened once however
// often it is listed, and the target is told of the container, whose bytes the entries are.
TEST(SourceExpander, ContainerEntriesStandAtTheirPathsPlaceInTheirOwnOrder) {
  test::MemoryFiles files;
  const std::string box = files.File("b.box", 700, 3);
  const std::string m = files.File("m.prg", 10, 5);
  const std::string z = files.File("z.prg", 20, 6);
  BoxBuild built = BuildWithBoxes(files, {z, box, m, box});

  ASSERT_EQ(built.result.outcome, BuildOutcome::Saved);
  // "$", then the box's ZED and ALPHA (a nested image), then M and Z.
  const Bytes directory = {0x01, '$',  0x00, 0x00, 0x40, 0x00, 0x00, 0xAC,                    //
                           0x03, 'Z',  'E',  'D',  0x00, 0x00, 0x80, 0x00, 0x00, 0x64,        //
                           0x05, 'A',  'L',  'P',  'H',  'A',  0x80, 0x00, 0x82, 0x00, 0x02,  //
                           0x58, 0x01, 'M',  0x00, 0x00, 0x86, 0x00, 0x00, 0x0A,              //
                           0x01, 'Z',  0x00, 0x00, 0x88, 0x00, 0x00, 0x14, 0xFF};
  EXPECT_EQ(Slice(built.image, 0, directory.size()), directory);
  const Bytes& boxBytes = files.Read(box);
  EXPECT_EQ(Slice(built.image, 0x8000, 100), Slice(boxBytes, 0, 100));
  EXPECT_EQ(Slice(built.image, 0x8200, 600), Slice(boxBytes, 100, 600));
  EXPECT_EQ(Slice(built.image, 0x8600, 10), files.Read(m));
  ASSERT_EQ(built.image.size(), 0x8A00u);
  EXPECT_EQ(built.offered, (std::vector<std::string>{box, m, z}));
  // Its note once, as a line of its own; the progress counts the box twice, as listed.
  EXPECT_EQ(built.reporter.notes, std::vector<std::string>{box + ": NOTES skipped"});
  EXPECT_EQ(built.reporter.maxima.back(), 16384 + 700 + 700 + 10 + 20);
}

// A container its reader can't read stops the build as a source that can't be opened does.
TEST(SourceExpander, AnUnreadableContainerIsNotOpened) {
  test::MemoryFiles files;
  const std::string box = files.File("short.box", 50);
  BoxBuild built = BuildWithBoxes(files, {box});
  EXPECT_EQ(built.result.outcome, BuildOutcome::GaveUp);
  EXPECT_EQ(built.reporter.messages, std::vector<std::string>{"couldn't open " + box + "!"});
  EXPECT_EQ(built.reporter.reasons, std::vector<std::string>{"box too short"});
  EXPECT_TRUE(built.offered.empty());
}

// Without a reader that takes it, a file is one entry named from its path; a name longer than
// a path could give is cut as a path's is.
TEST(SourceExpander, LooseFilesAndLongNames) {
  std::map<std::string, test::MemoryFile> files;
  *files["/x/tools.zuv"].bytes = Bytes(5, 1);
  const DefaultExpander expander('/');
  Result<ContainerContents> contents =
      expander.Expand(test::OpenFromMemory(files)("/x/tools.zuv").Value());
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->entries.size(), 1u);
  EXPECT_EQ(contents->entries[0].name, "TOOLS");
  EXPECT_EQ(contents->entries[0].kind, EntryKind::NestedImage);
  EXPECT_EQ(contents->entries[0].origin, "/x/tools.zuv");
  EXPECT_EQ(contents->entries[0].bytes->Length(), 5u);

  class LongNames : public SourceExpander {
   public:
    Result<ContainerContents> Expand(const std::shared_ptr<ImageSource>& source) const override {
      ContainerContents contents;
      contents.entries.push_back(
          {std::string(300, 'N'), EntryKind::Program, source->Path(), WholeSource(source)});
      return contents;
    }
  };
  BuildRequest request{{"/x/tools.zuv"},
                       "",
                       "t",
                       BuildMode::Create,
                       '/',
                       test::OpenFromMemory(files),
                       std::make_shared<LongNames>()};
  const Result<ImageLayout> layout = LayOut(request);
  ASSERT_TRUE(layout) << layout.Message();
  EXPECT_EQ(layout->entries[1].name, std::string(kMaxEntryNameLength, 'N'));
}

}  // namespace
}  // namespace zuv
