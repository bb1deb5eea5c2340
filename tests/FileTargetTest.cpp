/*
 * Checks what a file target leaves on disk: old content stays whole until Commit, links and
 * permission bits survive, and an update in place changes just the bytes written. Several tests
 * send one 512-byte sector of 0xAB through a target and look at the path afterwards. The last test
 * builds the same image into a stream and into a file and compares the bytes.
 */
#include "tests/FileTargetTest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "platform/files/FileSource.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::kSector;
using test::Open;
using test::ReadAll;
using test::TempDir;
using test::WriteAndCommit;

// Runs for each way of replacing a file that FileReplacers offers, in a new folder each time.
// Listing the folder catches a leftover temporary file, which reading card.zuv back would miss.
TEST(FileTarget, CreateReplacesOnlyOnCommit) {
  for (const auto& [how, open] : test::FileReplacers()) {
    SCOPED_TRACE(how);
    TempDir dir;
    const std::string path = dir.File("card.zuv", 2000, 1);
    const Bytes old = ReadAll(path);
    {
      TargetOpening opening = open({path, BuildMode::Create, 0, {}});
      ASSERT_TRUE(opening) << opening.Reason();
      ASSERT_TRUE((*opening)->Write(kSector).IsOk());
      EXPECT_EQ(ReadAll(path), old);  // abandoned below, without Commit
    }
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"card.zuv"});

    // This target is still alive while the file is read back, so the new content must be in place
    // when Commit returns, not when the target goes.
    TargetOpening opening = open({path, BuildMode::Create, 0, {}});
    ASSERT_TRUE(WriteAndCommit(**opening).IsOk());
    EXPECT_EQ(ReadAll(path), kSector);
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"card.zuv"});
  }
}

TEST(FileTarget, CreateFollowsLinksAndKeepsPermissions) {
  if (test::kOnWindows) GTEST_SKIP() << "POSIX modes and symlinks";
  TempDir dir;
  const std::string real = dir.File("real.zuv", 10);
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const std::string link = dir / "link.zuv";
  std::filesystem::create_symlink("real.zuv", link);

  TargetOpening opening = Open(link, BuildMode::Create);
  ASSERT_TRUE(opening) << opening.Reason();
  ASSERT_TRUE(WriteAndCommit(**opening).IsOk());
  // Replacing the link itself would also make its path read as kSector, so the link must still be
  // one and the sector must be in real.zuv.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(real), kSector);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(FileTarget, CreateOpensADeviceDirectly) {
  const std::string null = test::kOnWindows ? "NUL" : "/dev/null";
  TargetOpening opening = Open(null, BuildMode::Create);
  ASSERT_TRUE(opening) << opening.Reason();
  EXPECT_TRUE(WriteAndCommit(**opening).IsOk());
  if (!test::kOnWindows) {
    // Renaming a temporary file over the path would leave a regular file where the device was.
    EXPECT_TRUE(std::filesystem::is_character_file(null));
  }
}

TEST(FileTarget, CreateInAMissingFolderFails) {
  TempDir dir;
  TargetOpening opening = Open(dir / "no/such.zuv", BuildMode::Create);
  EXPECT_FALSE(opening);
  if (!test::kOnWindows) {
    EXPECT_EQ(opening.Reason(), "No such file or directory");
  }
  EXPECT_FALSE(opening.Reason().empty());
}

TEST(FileTarget, UpdateInPlaceKeepsTheRestOfTheFile) {
  TempDir dir;
  const std::string path = dir.File("card.zuv", 2000, 1);
  Bytes expected = ReadAll(path);
  // The sector covers bytes 0 to 511 of the 2000; the 1488 after it must stay, so truncating the
  // file fails the test.
  std::copy(kSector.begin(), kSector.end(), expected.begin());

  TargetOpening opening = Open(path, BuildMode::UpdateInPlace);
  ASSERT_TRUE(opening) << opening.Reason();
  EXPECT_FALSE((*opening)->Capacity());
  ASSERT_TRUE(WriteAndCommit(**opening).IsOk());
  EXPECT_EQ(ReadAll(path), expected);

  EXPECT_FALSE(Open(dir / "missing.zuv", BuildMode::UpdateInPlace));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.zuv"));
}

TEST(FileTarget, WriteFailureCarriesTheSystemsReason) {
  if (test::kOnWindows) GTEST_SKIP() << "/dev/full";
  TargetOpening opening = Open("/dev/full", BuildMode::UpdateInPlace);
  ASSERT_TRUE(opening) << opening.Reason();
  // /dev/full opens normally and fails writes with ENOSPC, so the reason has to come from Write,
  // not from opening.
  const Status status = (*opening)->Write(kSector);
  EXPECT_EQ(status.Kind(), ErrorKind::NoSpace);
  EXPECT_EQ(status.Reason(), "No space left on device");
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

class NoReporter : public BuildReporter {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {}
  void ShowMessage(const std::string& text, const std::string&) override { last = text; }
  void ShowNote(const std::string&) override {}
  std::string last;
};

// Large sources are copied by the system straight into the file; the image must not differ
// from one whose bytes all passed through the builder's buffer.
TEST(FileTarget, DirectCopyGivesTheSameImageAsTheBuffer) {
  TempDir dir;
  const std::string big = dir.File("big.prg", (9 << 20) + 100, 3);
  const std::string shrinks = dir.File("shrinks.prg", 9 << 20, 5);
  const std::string small = dir.File("small.prg", 700, 9);
  const std::vector<std::string> sources{big, shrinks, small};
  // Called from the target openers, when the build has already measured its sources: the slot
  // stays 9 MiB while the file holds 5 MiB and 3 bytes. The odd 3 bytes end the data inside a
  // sector.
  const auto shrink = [&] { std::filesystem::resize_file(shrinks, (5 << 20) + 3); };

  std::ostringstream buffered;
  NoReporter reporter;
  const TargetOpener toStream = [&](const TargetRequest&) -> TargetOpening {
    shrink();
    return TargetOpening(std::make_unique<StreamTarget>(buffered));
  };
  ASSERT_EQ(
      BuildImage({sources, "", "x", BuildMode::Create, kNativeSeparator, platform::OpenFileSource},
                 toStream, reporter)
          .Code(),
      0);
  // Restores the length and content the first build measured; otherwise the second would lay out a
  // smaller slot and the images would differ.
  dir.File("shrinks.prg", 9 << 20, 5);

  const TargetOpener toFile = [&](const TargetRequest& target) {
    shrink();
    return platform::OpenFileTarget(target);
  };
  const BuildResult result = BuildImage({sources, "", dir / "card.zuv", BuildMode::Create,
                                         kNativeSeparator, platform::OpenFileSource},
                                        toFile, reporter);
  // The file that shrank is said to be short, through the kernel copy as through the buffer.
  ASSERT_EQ(result.outcome, BuildOutcome::SavedWithZeroSlots) << reporter.last;
  const std::string image = buffered.str();
  EXPECT_EQ(ReadAll(dir / "card.zuv"), Bytes(image.begin(), image.end()));
  // Slots are whole 512-byte sectors: the 100 bytes past 9 MiB take 512, the 700-byte file takes
  // 1024, and the shrunk file keeps its measured 9 MiB. With the 32768 bytes that belong to no
  // source, that makes 18908672.
  EXPECT_EQ(image.size(), 32768u + (9 << 20) + 512 + (9 << 20) + 1024);
}

}  // namespace
}  // namespace zuv
