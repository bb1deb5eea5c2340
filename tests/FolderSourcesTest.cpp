/*
 * Checks how a folder given as a source becomes a nested image. Each test makes a tree on disk,
 * lays it out without writing a card, and looks at the entries and the notes on skipped items. The
 * first also reads the nested image's bytes back through the image reader, so the layout is
 * checked against what a reader finds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "image/ImageReader.h"
#include "jobs/FolderSources.h"
#include "jobs/SourceExpanders.h"
#include "platform/files/FileSource.h"
#include "tests/TestSupport.h"

namespace zuv::test {
namespace {

Result<ImageLayout> LayOutSources(const std::vector<std::string>& sources) {
  BuildRequest request;
  request.sources = sources;
  // The expander has to be set before the next line, which hands it to the opener, so both work
  // from the same one.
  request.expander = jobs::SourceExpanderFor(jobs::Containers::StoredWhole);
  request.openSource = jobs::FolderOpener(platform::OpenFileSource, request.expander);
  return LayOut(request);
}

// The bytes of an entry of a layout, read whole.
std::string EntryBytes(const ImageLayout::Entry& entry) {
  // The string starts as zeros at the entry's full length; a short read fails the checks below but
  // still returns that many bytes.
  std::string bytes(static_cast<std::size_t>(entry.length), '\0');
  const auto read = entry.bytes->ReadAt(
      0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(read.status.IsOk());
  EXPECT_EQ(read.got, bytes.size());
  return bytes;
}

// A folder is one nested image of its items, sound as a built one: files, folders as nested
// images in turn (an empty one empty), hidden files left out; on Linux a FIFO skipped unopened
// and links that loop skipped with a line naming them.
TEST(FolderSources, FolderIsANestedImageOfItsItems) {
  TempDir dir;
  dir.File("tools/a.prg", 600, 1);
  dir.File("tools/sub/b.prg", 300, 2);
  dir.File("tools/.hidden", 10);
  std::filesystem::create_directories(dir.Path() / "tools" / "empty");
  std::vector<std::string> inner = {"$", "A", "EMPTY", "SUB"};
  std::vector<std::string> notes;
  if (!kOnWindows) {
    ASSERT_TRUE(MakeFifo(dir / "tools/fifo"));
    std::filesystem::create_symlink("self", dir.Path() / "tools" / "self");
    std::filesystem::create_directory_symlink(".", dir.Path() / "tools" / "here");
    notes = {dir / "tools/fifo" + " is a FIFO, socket or device, skipped",
             dir / "tools/here" + " leads back to a folder it is inside, skipped",
             dir / "tools/self" + " can't be read (Too many levels of symbolic links), skipped"};
  }
  const Result<ImageLayout> layout = LayOutSources({dir / "tools", dir.File("z.prg", 5)});
  ASSERT_TRUE(layout) << layout.Message() << " " << layout.Reason();
  ASSERT_EQ(layout->entries.size(), 3u);
  // Two sources give three entries, so the folder, named first, is at index 1.
  const ImageLayout::Entry& tools = layout->entries[1];
  EXPECT_EQ(tools.name, "TOOLS");
  EXPECT_EQ(tools.kind, EntryKind::NestedImage);
  std::vector<std::string> said;
  for (const ContainerNote& note : layout->notes) said.push_back(note.text);
  // Sorted to match the expected fifo, here, self, so the test doesn't depend on the order in
  // which items were skipped.
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, notes);

  std::istringstream image(EntryBytes(tools));
  ImageContents contents = ReadImage(image, tools.length, ImageEnd::AtLength);
  // ReadImage has to come first: VerifyImage works on the contents it returned, and the soundness
  // is judged after both.
  VerifyImage(image, contents);
  EXPECT_TRUE(contents.IsSound()) << (contents.problems.empty() ? "" : contents.problems[0]);
  std::vector<std::string> names;
  for (const DirectoryItem& item : contents.entries) names.push_back(item.name);
  EXPECT_EQ(names, inner);
  // Items 2 and 3 are EMPTY and SUB: a folder with nothing in it is a nested image too.
  EXPECT_TRUE(contents.entries[2].nested);
  EXPECT_TRUE(contents.entries[3].nested);
}

TEST(FolderSources, NestingDeeperThanSixteenIsSkipped) {
  TempDir dir;
  std::string path = "top";
  // With a limit of 16, "top" and sixteen "d" make 17 folders, so just the innermost is over. The
  // note names that folder, not deep.prg inside it, and the layout still succeeds.
  for (int i = 0; i < jobs::kMostFolderDepth; ++i) path += "/d";
  dir.File(path + "/deep.prg", 10);
  const Result<ImageLayout> layout = LayOutSources({dir / "top"});
  ASSERT_TRUE(layout) << layout.Message() << " " << layout.Reason();
  ASSERT_EQ(layout->notes.size(), 1u);
  EXPECT_EQ(layout->notes[0].text, dir / path + " is nested deeper than 16 folders, skipped");
}

}  // namespace
}  // namespace zuv::test
