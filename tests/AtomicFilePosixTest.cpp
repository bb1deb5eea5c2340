// The atomic file's named temporary file against signals the process catches itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/files/AtomicFile.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using platform::AtomicFile;
using platform::AtomicFileOptions;

volatile std::sig_atomic_t caught = 0;
void Catch(int) {
  caught = 1;
}

// The program's own handler still runs, the temporary file is gone, the name never appears and
// the temporary name, once free, is not removed again; the next file is guarded as the first
// was.
TEST(AtomicFile, ACaughtSignalRemovesTheTemporaryFileAndReachesTheProgramsHandler) {
  test::TempDir dir;
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGTERM, Catch);
    AtomicFileOptions named;
    named.unnamed = false;
    Result<AtomicFile> file = AtomicFile::Create(dir / "first.prg", named);
    if (!file || !file->Write("abc", 3).IsOk()) ::_exit(10);
    const std::vector<std::string> temporary = test::FileNames(dir);
    if (temporary.size() != 1) ::_exit(11);
    ::raise(SIGTERM);
    if (!caught) ::_exit(12);
    if (!test::FileNames(dir).empty()) ::_exit(13);
    // The name is free again; a file someone makes under it is theirs.
    const std::string theirs = dir.File(temporary[0], 10);
    if (file->Commit().IsOk() || test::FileNames(dir) != temporary) ::_exit(14);
    std::remove(theirs.c_str());
    Result<AtomicFile> second = AtomicFile::Create(dir / "second.prg", named);
    if (!second) ::_exit(15);
    ::raise(SIGINT);
    ::_exit(16);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
      << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{});
}

// A link in the folder: followed, its file is replaced and the link stays; not followed, the link
// itself gives way and the file it named is left alone.
TEST(AtomicFile, LinksFollowedOrReplaced) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "followed" : "replaced");
    test::TempDir outside;
    test::TempDir dir;
    const std::string elsewhere = outside.File("kept.prg", 300, 1);
    const std::string link = dir / "out.prg";
    std::filesystem::create_symlink(elsewhere, link);
    AtomicFileOptions options;
    options.followLinks = follow;
    ASSERT_TRUE(platform::WriteFileAtomically(link, "new", 3, options).IsOk());
    EXPECT_EQ(std::filesystem::is_symlink(link), follow);
    EXPECT_EQ(test::ReadAll(link), test::Text("new"));
    EXPECT_EQ(test::ReadAll(elsewhere).size(), follow ? 3u : 300u);
  }
}

}  // namespace
}  // namespace zuv
