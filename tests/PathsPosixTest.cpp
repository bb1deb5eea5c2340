// Paths made absolute by joining them to the current folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/Paths.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

// Runs in `folder` while it lives.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    // With a null buffer getcwd allocates the string itself, so it is freed below once copied. It
    // returns null when the current folder has no path, and the root then stands in as the folder
    // to go back to.
    char* previous = ::getcwd(nullptr, 0);
    previous_ = previous ? previous : "/";
    std::free(previous);
    EXPECT_EQ(::chdir(folder.c_str()), 0) << folder;
  }
  ~InFolder() { (void)::chdir(previous_.c_str()); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::string previous_;
};

TEST(Paths, JoinRules) {
  test::TempDir dir;
  const std::string here = platform::PathBytes(dir.Path());
  // Declared after `dir`, so it is destroyed first and the process has left the folder before
  // `dir` goes.
  InFolder in(here);
  struct Case {
    std::string path;
    std::string absolute;
  };
  // "." parts and repeated slashes go, but a closing slash stays: "a/./" ends as "/a/", while
  // "././a/./b/." ends as "/a/b". ".." is kept, since after a symbolic link it need not lead back
  // to the part before it.
  for (const Case& c : std::vector<Case>{
           {"a", here + "/a"},
           {"./a", here + "/a"},
           {"././a/./b/.", here + "/a/b"},
           {"a//b", here + "/a/b"},
           {"a/", here + "/a/"},
           {"a/./", here + "/a/"},
           {".", here},
           {"./", here + "/"},
           {"..", here + "/.."},
           {"a/../b", here + "/a/../b"},
           {"...", here + "/..."},
           {".a/.b", here + "/.a/.b"},
           {"/", "/"},
           {"/.", "/"},
           {"///x//y/", "/x/y/"},
           {"/x/./y/..", "/x/y/.."},
       }) {
    const Result<std::string> absolute = platform::MakeAbsolute(c.path);
    ASSERT_TRUE(absolute) << c.path << ": " << absolute.Reason();
    EXPECT_EQ(*absolute, c.absolute) << c.path;
  }
  // An empty path is refused, not taken as the current folder the way "." is.
  const Result<std::string> empty = platform::MakeAbsolute("");
  EXPECT_EQ(empty.Reason(), "an empty path");
}

// Without a current folder only absolute paths can be made so; the many-paths form names the
// first that fails.
TEST(Paths, WithoutACurrentFolder) {
  test::TempDir dir;
  const std::string gone = dir / "gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  InFolder in(gone);
  // Removed only after entering it, as chdir needs it to exist; the process is then left in a
  // folder without a path.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  const Result<std::vector<std::string>> paths =
      platform::MakeAbsolute(std::vector<std::string>{"/x/./y", "z", "w"});
  EXPECT_FALSE(paths);
  // "/x/./y" passes and both others are relative, so "z" rather than "w" shows that the order
  // given decides.
  EXPECT_EQ(paths.Subject(), "z");
  EXPECT_EQ(paths.Reason(), "a relative path needs the current folder: No such file or directory");
  const Result<std::vector<std::string>> absolute =
      platform::MakeAbsolute(std::vector<std::string>{"/x/./y", "/z/"});
  ASSERT_TRUE(absolute) << absolute.Reason();
  EXPECT_EQ(*absolute, (std::vector<std::string>{"/x/y", "/z/"}));
}

}  // namespace
}  // namespace zuv
