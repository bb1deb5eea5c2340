// The atomic file on POSIX: its named temporary file against signals the process catches itself,
// links, and the steps by which a file takes its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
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

// The names that appear in `dir` (created, linked or renamed in) while `make` runs, in order.
template <class Make>
std::vector<std::string> NamesAppearing(const test::TempDir& dir, Make make) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  make();
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      names.emplace_back(event->len ? event->name : "");
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  return names;
}

// Where nothing has the name yet, the unnamed file is linked straight to it: no other name ever
// appears, so a process killed at any point leaves nothing beside it. A name taken goes through
// a temporary name, renamed over it.
TEST(AtomicFile, ANewNameIsTakenInOneStep) {
  test::TempDir dir;
  const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "skipped: the temporary folder's file system has no unnamed files";
  ::close(probe);
  const auto write = [&] {
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "new.prg", "abc", 3, {}).IsOk());
  };
  EXPECT_EQ(NamesAppearing(dir, write), std::vector<std::string>{"new.prg"});
  const std::vector<std::string> replaced = NamesAppearing(dir, write);
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_EQ(replaced[0].rfind(".zuv", 0), 0u) << replaced[0];
  EXPECT_EQ(replaced[1], "new.prg");
  EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"new.prg"});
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
