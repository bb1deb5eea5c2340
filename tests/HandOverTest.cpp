// The hand-over's files: the private folder the window writes them into, and the open that the
// tool with an administrator's rights trusts them through.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/files/FileSource.h"
#include "platform/files/HandOver.h"
#include "platform/files/NativePath.h"
#include "tests/TestSupport.h"

namespace zuv::platform {
namespace {

using test::TempDir;

// A private folder for the test, removed with it.
struct PrivateFolder {
  PrivateFolder() {
    const Result<std::string> made = MakePrivateFolder();
    EXPECT_TRUE(made.IsOk()) << made.Reason();
    if (made) path = *made;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(NativePath(path), ignored);
  }
  std::string operator/(const std::string& name) const { return path + kNativeSeparator + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(NativePath(*this / name), std::ios::binary) << text;
    return *this / name;
  }
  std::string path;
};

TEST(HandOver, AFileOfThePrivateFolderIsReadAndAppendedTo) {
  const PrivateFolder folder;
  const PrivateFolder other;
  ASSERT_FALSE(folder.path.empty());
  EXPECT_NE(folder.path, other.path);
  EXPECT_TRUE(std::filesystem::is_directory(NativePath(folder.path)));
  if (!test::kOnWindows) {
    EXPECT_EQ(std::filesystem::status(NativePath(folder.path)).permissions(),
              std::filesystem::perms::owner_all);
  }
  const std::string order = folder.Write("order", "some text\n");
  Result<std::unique_ptr<HandedOverFile>> read = OpenHandedOver(order, HandOverUse::Read, 10);
  ASSERT_TRUE(read.IsOk()) << read.Reason();
  EXPECT_EQ((*read)->Length(), 10u);
  const Result<std::string> text = (*read)->ReadAll();
  ASSERT_TRUE(text.IsOk());
  EXPECT_EQ(*text, "some text\n");
  // The same file opened again by its name is known as the same; another is not.
  SourceOpening again = OpenFileSource(order);
  ASSERT_TRUE(again.IsOk()) << again.Reason();
  EXPECT_TRUE((*read)->IsSameFile(**again));
  SourceOpening another = OpenFileSource(folder.Write("another", "x"));
  ASSERT_TRUE(another.IsOk());
  EXPECT_FALSE((*read)->IsSameFile(**another));

  const std::string progress = folder.Write("progress", "");
  Result<std::unique_ptr<HandedOverFile>> appended =
      OpenHandedOver(progress, HandOverUse::Append, 0);
  ASSERT_TRUE(appended.IsOk()) << appended.Reason();
  ASSERT_TRUE((*appended)->Append("max 10\n").IsOk());
  ASSERT_TRUE((*appended)->Append("position 5\n").IsOk());
  // Read meanwhile, as the window follows it.
  EXPECT_EQ(test::ReadAll(progress), test::Text("max 10\nposition 5\n"));
}

// Each way to trick the side with the rights is refused, with its reason, and nothing is
// followed: a link, a second name, another owner, others' rights, a folder, a file too long.
TEST(HandOver, WhatCouldTrickTheToolIsRefused) {
  TempDir dir;
  const std::string secret = dir.File("secret", 100);
  struct Case {
    const char* what;
    // Makes the file to open in `dir` (the secret beside it); empty where the system can't.
    std::function<std::string()> make;
    std::uint64_t maxLength;
    const char* reason;  // null: the system's own, as where it refuses to open a folder so
  };
  const Case cases[] = {
      {"a link",
       [&] {
         std::error_code error;
         std::filesystem::create_symlink(NativePath(secret), dir.Path() / "link", error);
         return error ? std::string() : dir / "link";
       },
       1000, "it is a link"},
      {"a second name",
       [&] {
         std::error_code error;
         std::filesystem::create_hard_link(NativePath(secret), dir.Path() / "hard", error);
         return error ? std::string() : dir / "hard";
       },
       1000, "it has more than one name"},
      {"another owner",
       [&] {
         const std::string file = dir.File("given", 10);
         return test::GiveAway(file) ? file : std::string();
       },
       1000, "it belongs to another user"},
      {"others' rights",
       [&] {
         const std::string file = dir.File("open", 10);
         return test::LetEveryoneChange(file) ? file : std::string();
       },
       1000, "others may change it"},
      {"a folder",
       [&] {
         std::filesystem::create_directory(dir.Path() / "folder");
         return dir / "folder";
       },
       1000, nullptr},
      {"too long", [&] { return dir.File("long", 1001); }, 1000,
       "it is longer than such a file can be"},
  };
  for (const Case& c : cases) {
    for (const HandOverUse use : {HandOverUse::Read, HandOverUse::Append}) {
      const std::string path = c.make();
      if (path.empty()) {
        std::cout << "not tried here: " << c.what << "\n";
        continue;
      }
      const Result<std::unique_ptr<HandedOverFile>> opened = OpenHandedOver(path, use, c.maxLength);
      ASSERT_FALSE(opened.IsOk()) << c.what;
      if (c.reason) {
        EXPECT_EQ(opened.Reason(), c.reason) << c.what;
      } else {
        EXPECT_FALSE(opened.Reason().empty()) << c.what;
      }
      EXPECT_EQ(opened.Subject(), path) << c.what;
      std::error_code ignored;
      std::filesystem::remove(NativePath(path), ignored);
    }
  }
  EXPECT_EQ(test::ReadAll(secret), test::Pattern(100));
}

}  // namespace
}  // namespace zuv::platform
