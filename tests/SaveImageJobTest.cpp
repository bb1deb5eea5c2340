// Saving an image file as both front ends do, on POSIX: what killed runs left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jobs/SaveImage.h"
#include "platform/files/FileSource.h"
#include "platform/files/FileTarget.h"
#include "platform/files/UniqueFd.h"
#include "tests/TestSupport.h"

namespace zuv::jobs {
namespace {

using test::TempDir;

// A new file's save first removes the temporary files that processes now gone left beside it,
// and says so in a note. One whose process still runs, one a process holds locked and a name not
// of the atomic file's making stay.
TEST(SaveImage, RemovesWhatKilledRunsLeftBesideANewFile) {
  TempDir dir;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // a process that is gone
  const std::string gone = ".zuv" + std::to_string(child) + "-1.tmp";
  const std::string locked = ".zuv" + std::to_string(child) + "-2.tmp";
  const std::string running = ".zuv" + std::to_string(::getpid()) + "-3.tmp";
  for (const std::string& name : {gone, locked, running, std::string(".zuvabc.tmp")}) {
    dir.File(name, 1000);
  }
  const platform::UniqueFd lock(::open((dir / locked).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.Get(), LOCK_EX), 0);

  test::RecordingReporter reporter;
  BuildRequest request;
  request.sources = {dir.File("a.prg", 100)};
  request.target = dir / "out.zuv";
  request.openSource = platform::OpenFileSource;
  EXPECT_EQ(SaveImageFile(request, platform::OpenFileTarget, reporter).outcome,
            BuildOutcome::Saved);
  EXPECT_EQ(reporter.notes,
            std::vector<std::string>{
                "removed 1 temporary file that a run stopped before finishing left in " +
                dir.Path().string()});
  std::vector<std::string> left{locked, running, ".zuvabc.tmp", "a.prg", "out.zuv"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test::FileNames(dir), left);
}

}  // namespace
}  // namespace zuv::jobs
