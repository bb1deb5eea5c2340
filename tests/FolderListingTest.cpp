/*
 * Checks how a folder's items are listed and judged, and how folders are told apart. One test
 * builds a folder with plain, hidden, special and looping items and compares names, kinds and
 * order in one go; the other feeds in paths that are no folder and expects a failure.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/FolderListing.h"
#include "tests/TestSupport.h"

namespace zuv::test {
namespace {

using platform::FolderItem;
using platform::FolderItemKind;
using platform::ListFolder;

// Keeps the listing's order, so comparing the result checks the sorting too.
std::vector<std::pair<std::string, FolderItemKind>> Kinds(const std::vector<FolderItem>& items) {
  std::vector<std::pair<std::string, FolderItemKind>> kinds;
  for (const FolderItem& item : items) kinds.emplace_back(item.name, item.kind);
  return kinds;
}

// Files, folders and hidden files, sorted by name; on Linux a FIFO judged without blocking and
// links that loop, to themselves or back up to the folder.
TEST(FolderListingTest, JudgesEachItemWithoutOpeningIt) {
  TempDir dir;
  dir.File("tools/b.prg", 10);
  dir.File("tools/.hidden", 1);
  dir.File("tools/a.prg", 10);
  std::filesystem::create_directories(dir.Path() / "tools" / "empty");
  std::vector<std::pair<std::string, FolderItemKind>> expected = {
      {".hidden", FolderItemKind::File},
      {"a.prg", FolderItemKind::File},
      {"b.prg", FolderItemKind::File},
      {"empty", FolderItemKind::Folder},
  };
  if (!kOnWindows) {
    // Opening a FIFO to read blocks until a writer comes, so a listing that opened its items would
    // hang here.
    ASSERT_TRUE(MakeFifo(dir / "tools/fifo"));
    std::filesystem::create_symlink("self", dir.Path() / "tools" / "self");
    std::filesystem::create_directory_symlink("..", dir.Path() / "tools" / "up");
    // Index 4 is just after "empty", which keeps the expected names sorted; "self" and "up" sort
    // last and are appended.
    expected.insert(expected.begin() + 4, {"fifo", FolderItemKind::Special});
    expected.push_back({"self", FolderItemKind::Unreadable});
    expected.push_back({"up", FolderItemKind::Folder});
  }
  const auto items = ListFolder(dir / "tools");
  ASSERT_TRUE(items) << items.Reason();
  EXPECT_EQ(Kinds(*items), expected);

  // A link back up names the folder above by its identity: a walker stops there.
  const auto above = platform::IdentifyFolder(platform::PathBytes(dir.Path()));
  ASSERT_TRUE(above) << above.Reason();
  const auto tools = platform::IdentifyFolder(dir / "tools");
  ASSERT_TRUE(tools);
  // Without this, an identity that compared equal for all folders would pass the check on "up"
  // below.
  EXPECT_FALSE(*tools == *above);
  for (const FolderItem& item : *items) {
    if (item.name == "up") {
      EXPECT_TRUE(item.identity == *above);
    }
    if (item.name == "self") {
      EXPECT_FALSE(item.reason.empty());
    }
  }
}

TEST(FolderListingTest, FailsOnWhatIsNoFolder) {
  TempDir dir;
  const std::string file = dir.File("file", 1);
  for (const std::string& path : {file, dir / "missing"}) {
    const auto items = ListFolder(path);
    ASSERT_FALSE(items) << path;
    EXPECT_FALSE(items.Reason().empty());
    EXPECT_FALSE(platform::IdentifyFolder(path));
  }
}

}  // namespace
}  // namespace zuv::test
