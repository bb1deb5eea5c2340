// The file target where it meets POSIX: signals and block devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "FileTargetTest.h"
#include "TestSupport.h"

namespace zuv {
namespace {

using test::kSector;
using test::Open;
using test::ReadAll;
using test::TempDir;
using test::WriteAndCommit;

// A process stopped by a signal while it writes leaves no temporary file behind; a signal the
// process ignores does not take the file away from under the write.
TEST(FileTarget, ASignalWhileWritingLeavesNoTemporaryFile) {
  for (const auto& [how, open] : test::FileReplacers()) {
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

}  // namespace
}  // namespace zuv
