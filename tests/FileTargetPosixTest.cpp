// The file target where it meets POSIX: signals and block devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <sstream>

#include "platform/files/FileSource.h"
#include "platform/files/PosixTarget.h"
#include "tests/FileTargetTest.h"
#include "tests/TestSupport.h"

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
        if (!opening || !(*opening)->Write(kSector).IsOk()) ::_exit(3);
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
  ASSERT_TRUE(opening);
  ::raise(SIGHUP);
  std::signal(SIGHUP, SIG_DFL);
  EXPECT_TRUE(WriteAndCommit(**opening).IsOk());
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
    EXPECT_FALSE(opening);
    EXPECT_EQ(opening.Reason(), "it is a drive");
  }
}

// A file target whose kernel copy refuses (as between file systems, EXDEV, or for files it
// can't pair, EINVAL) or takes only a few bytes a call.
class PickyTarget : public platform::PosixTarget {
 public:
  PickyTarget(platform::UniqueFd fd, int refusal, std::size_t most)
      : PosixTarget(std::move(fd)), refusal_(refusal), most_(most) {}

 protected:
  ssize_t CopyRange(int from, loff_t* offset, std::size_t length) override {
    if (refusal_ != 0) {
      errno = refusal_;
      return -1;
    }
    return PosixTarget::CopyRange(from, offset, std::min(length, most_));
  }

 private:
  int refusal_;
  std::size_t most_;
};

// Whatever the kernel copy does, the image is the one whose bytes all passed through the
// builder's buffer: for sources too short to be offered, and around the piece the copy goes in.
TEST(FileTarget, KernelCopyRefusedOrShortGivesTheBuffersImage) {
  constexpr std::size_t kPiece = 8 << 20;
  struct Target {
    const char* how;
    int refusal;
    std::size_t most;
  };
  const Target targets[] = {
      {"refused across file systems", EXDEV, 0},
      {"refused for the pair", EINVAL, 0},
      {"short copies", 0, 100000},
      {"whole copies", 0, SIZE_MAX},
  };
  for (const std::size_t length :
       std::initializer_list<std::size_t>{(128u << 10) - 1, 128u << 10, kPiece - 512, kPiece - 1,
                                          kPiece, kPiece + 1, kPiece + 515}) {
    TempDir dir;
    const std::vector<std::string> sources{dir.File("a.prg", length, 3), dir.File("b.prg", 900, 7)};
    std::ostringstream buffered;
    test::RecordingReporter reporter;
    const BuildRequest request{
        sources, "", "x", BuildMode::Create, kNativeSeparator, platform::OpenFileSource};
    const TargetOpener toStream = [&](const TargetRequest&) -> TargetOpening {
      return TargetOpening(std::make_unique<StreamTarget>(buffered));
    };
    ASSERT_EQ(BuildImage(request, toStream, reporter).Code(), 0);
    const std::string expected = buffered.str();

    for (const Target& target : targets) {
      SCOPED_TRACE(::testing::Message() << length << " bytes, " << target.how);
      const std::string image = dir / "card.zuv";
      const TargetOpener toFile = [&](const TargetRequest&) -> TargetOpening {
        platform::UniqueFd fd(
            ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        return TargetOpening(
            std::make_unique<PickyTarget>(std::move(fd), target.refusal, target.most));
      };
      ASSERT_EQ(BuildImage(request, toFile, reporter).Code(), 0);
      EXPECT_EQ(ReadAll(image), test::Bytes(expected.begin(), expected.end()));
    }
  }
}

// A large source with no handle of the system's (a folder's nested image, here bytes in memory)
// goes through the buffer, and the large file after it is still copied by the kernel.
TEST(FileTarget, ASourceWithoutAHandleLeavesTheNextFileToTheKernel) {
  class CountingTarget : public platform::PosixTarget {
   public:
    CountingTarget(platform::UniqueFd fd, std::size_t& copied, bool& refused)
        : PosixTarget(std::move(fd)), copied_(copied), refused_(refused) {}

   protected:
    ssize_t CopyRange(int from, loff_t* offset, std::size_t length) override {
      const ssize_t n = PosixTarget::CopyRange(from, offset, length);
      if (n > 0) copied_ += static_cast<std::size_t>(n);
      if (n < 0) refused_ = true;
      return n;
    }

   private:
    std::size_t& copied_;
    bool& refused_;
  };
  TempDir dir;
  test::MemoryFiles memory;
  const std::string inMemory = memory.File("/a", 300000, 1);
  const std::string file = dir.File("b.prg", 300001, 2);
  const SourceOpener fromMemory = memory.Opener();
  const BuildRequest request{
      {inMemory, file}, "", "x", BuildMode::Create, kNativeSeparator, [&](const std::string& path) {
        return path == inMemory ? fromMemory(path) : platform::OpenFileSource(path);
      }};
  std::ostringstream buffered;
  test::RecordingReporter reporter;
  ASSERT_EQ(BuildImage(
                request,
                [&](const TargetRequest&) -> TargetOpening {
                  return TargetOpening(std::make_unique<StreamTarget>(buffered));
                },
                reporter)
                .Code(),
            0);
  std::size_t copied = 0;
  bool refused = false;
  const std::string image = dir / "card.zuv";
  ASSERT_EQ(
      BuildImage(
          request,
          [&](const TargetRequest&) -> TargetOpening {
            platform::UniqueFd fd(
                ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            return TargetOpening(std::make_unique<CountingTarget>(std::move(fd), copied, refused));
          },
          reporter)
          .Code(),
      0);
  const std::string expected = buffered.str();
  EXPECT_EQ(ReadAll(image), test::Bytes(expected.begin(), expected.end()));
  if (refused) GTEST_SKIP() << "the kernel copies nothing between these files";
  EXPECT_EQ(copied, 300001u / 512 * 512);  // its whole sectors; the rest through the buffer
}

}  // namespace
}  // namespace zuv
