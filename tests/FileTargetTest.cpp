#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "FileSource.h"
#include "FileTarget.h"
#include "TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::ReadAll;
using test::TempDir;

const Bytes kSector(512, 0xAB);

// The file opener as a build calls it, for an image of no particular length.
TargetOpening Open(const std::string& path, BuildMode mode) {
  return platform::OpenFileTarget({path, mode, 0, {}});
}

Status WriteAndCommit(ImageTarget& target) {
  Status written = target.Write(kSector.data(), kSector.size());
  return written.IsOk() ? target.Commit() : written;
}

// Both ways of replacing a file: an unnamed temporary file, and the named one of file systems
// without unnamed files.
const std::vector<std::pair<const char*, TargetOpener>> kReplacers{
    {"unnamed", platform::OpenFileTarget}, {"named", platform::OpenFileTargetWithNamedTemp}};

TEST(FileTarget, CreateReplacesOnlyOnCommit) {
  for (const auto& [how, open] : kReplacers) {
    SCOPED_TRACE(how);
    TempDir dir;
    const std::string path = dir.File("card.zuv", 2000, 1);
    const Bytes old = ReadAll(path);
    {
      TargetOpening opening = open({path, BuildMode::Create, 0, {}});
      ASSERT_TRUE(opening.target) << opening.reason;
      ASSERT_TRUE(opening.target->Write(kSector.data(), kSector.size()).IsOk());
      EXPECT_EQ(ReadAll(path), old);  // abandoned below, without Commit
    }
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"card.zuv"});

    TargetOpening opening = open({path, BuildMode::Create, 0, {}});
    ASSERT_TRUE(WriteAndCommit(*opening.target).IsOk());
    EXPECT_EQ(ReadAll(path), kSector);
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"card.zuv"});
  }
}

// A process stopped by a signal while it writes leaves no temporary file behind; a signal the
// process ignores does not take the file away from under the write.
TEST(FileTarget, ASignalWhileWritingLeavesNoTemporaryFile) {
  for (const auto& [how, open] : kReplacers) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
      if (signal == SIGKILL && std::string(how) == "named") continue;  // nothing can clean up
      SCOPED_TRACE(std::string(how) + " " + strsignal(signal));
      TempDir dir;
      const pid_t child = ::fork();
      if (child == 0) {
        TargetOpening opening = open({dir / "card.zuv", BuildMode::Create, 0, {}});
        if (!opening.target || !opening.target->Write(kSector.data(), kSector.size()).IsOk())
          ::_exit(3);
        ::raise(signal);
        ::_exit(4);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{});
    }
  }
  TempDir dir;
  const std::string path = dir / "card.zuv";
  std::signal(SIGHUP, SIG_IGN);
  TargetOpening opening = platform::OpenFileTargetWithNamedTemp({path, BuildMode::Create, 0, {}});
  ASSERT_TRUE(opening.target);
  ::raise(SIGHUP);
  std::signal(SIGHUP, SIG_DFL);
  EXPECT_TRUE(WriteAndCommit(*opening.target).IsOk());
  EXPECT_EQ(ReadAll(path), kSector);
}

// A block device is a drive: the file target writes files and devices that are not drives.
TEST(FileTarget, RefusesBlockDevicesInBothModes) {
  const char* device = nullptr;
  for (const char* candidate : {"/dev/loop0", "/dev/ram0", "/dev/vda", "/dev/sda"}) {
    struct stat st {};
    if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) device = candidate;
  }
  if (!device) GTEST_SKIP() << "skipped: no block device to try";
  for (BuildMode mode : {BuildMode::Create, BuildMode::UpdateInPlace}) {
    TargetOpening opening = Open(device, mode);
    EXPECT_FALSE(opening.target);
    EXPECT_EQ(opening.reason, "it is a drive");
  }
}

TEST(FileTarget, CreateFollowsLinksAndKeepsPermissions) {
  TempDir dir;
  const std::string real = dir.File("real.zuv", 10);
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const std::string link = dir / "link.zuv";
  std::filesystem::create_symlink("real.zuv", link);

  TargetOpening opening = Open(link, BuildMode::Create);
  ASSERT_TRUE(opening.target) << opening.reason;
  ASSERT_TRUE(WriteAndCommit(*opening.target).IsOk());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(real), kSector);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(FileTarget, CreateOpensADeviceDirectly) {
  TargetOpening opening = Open("/dev/null", BuildMode::Create);
  ASSERT_TRUE(opening.target) << opening.reason;
  EXPECT_TRUE(WriteAndCommit(*opening.target).IsOk());
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(FileTarget, CreateInAMissingFolderFails) {
  TempDir dir;
  TargetOpening opening = Open(dir / "no/such.zuv", BuildMode::Create);
  EXPECT_FALSE(opening.target);
  EXPECT_EQ(opening.reason, "No such file or directory");
}

TEST(FileTarget, UpdateInPlaceKeepsTheRestOfTheFile) {
  TempDir dir;
  const std::string path = dir.File("card.zuv", 2000, 1);
  Bytes expected = ReadAll(path);
  std::copy(kSector.begin(), kSector.end(), expected.begin());

  TargetOpening opening = Open(path, BuildMode::UpdateInPlace);
  ASSERT_TRUE(opening.target) << opening.reason;
  EXPECT_FALSE(opening.target->Capacity());
  ASSERT_TRUE(WriteAndCommit(*opening.target).IsOk());
  EXPECT_EQ(ReadAll(path), expected);

  EXPECT_FALSE(Open(dir / "missing.zuv", BuildMode::UpdateInPlace).target);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.zuv"));
}

TEST(FileTarget, WriteFailureCarriesTheSystemsReason) {
  TargetOpening opening = Open("/dev/full", BuildMode::UpdateInPlace);
  ASSERT_TRUE(opening.target) << opening.reason;
  const Status status = opening.target->Write(kSector.data(), kSector.size());
  EXPECT_EQ(status.Message(), "couldn't write output file!");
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
  const auto shrink = [&] { std::filesystem::resize_file(shrinks, (5 << 20) + 3); };

  std::ostringstream buffered;
  NoReporter reporter;
  const TargetOpener toStream = [&](const TargetRequest&) -> TargetOpening {
    shrink();
    return {std::make_unique<StreamTarget>(buffered), {}};
  };
  ASSERT_EQ(BuildImage({sources, "", "x", BuildMode::Create, '/', platform::OpenFileSource},
                       toStream, reporter)
                .Code(),
            0);
  dir.File("shrinks.prg", 9 << 20, 5);

  const TargetOpener toFile = [&](const TargetRequest& target) {
    shrink();
    return platform::OpenFileTarget(target);
  };
  const BuildResult result =
      BuildImage({sources, "", dir / "card.zuv", BuildMode::Create, '/', platform::OpenFileSource},
                 toFile, reporter);
  ASSERT_EQ(result.outcome, BuildOutcome::Saved) << reporter.last;
  const std::string image = buffered.str();
  EXPECT_EQ(ReadAll(dir / "card.zuv"), Bytes(image.begin(), image.end()));
  EXPECT_EQ(image.size(), 32768u + (9 << 20) + 512 + (9 << 20) + 1024);
}

}  // namespace
}  // namespace zuv
