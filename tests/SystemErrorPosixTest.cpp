// POSIX: the kinds of failure the system's errno values are, as callers decide on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/files/SystemError.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

struct KindCase {
  int error;
  ErrorKind kind;
};

// Each row goes through ErrnoKind alone and through ErrnoFailure, so the two can't drift apart.
// The row for 0 shows that ErrnoFailure gives a failure, of kind Other, even for a value that
// names no error: the caller must know already that its call failed.
TEST(SystemError, ErrnoValuesGiveTheirKinds) {
  const KindCase cases[] = {
      {ENOENT, ErrorKind::NotFound},
      {ENOTDIR, ErrorKind::NotFound},
      {ENXIO, ErrorKind::NotFound},
      {ENODEV, ErrorKind::NotFound},
      {EEXIST, ErrorKind::Exists},
      {EACCES, ErrorKind::Denied},
      {EPERM, ErrorKind::Denied},
      {EROFS, ErrorKind::Denied},
      {EISDIR, ErrorKind::IsFolder},
      {EBUSY, ErrorKind::Busy},
      {ETXTBSY, ErrorKind::Busy},
      {ENOMEDIUM, ErrorKind::NoMedium},
      {ENOSPC, ErrorKind::NoSpace},
      {EDQUOT, ErrorKind::NoSpace},
      {EIO, ErrorKind::Io},
      {EFBIG, ErrorKind::TooLarge},
      {EOVERFLOW, ErrorKind::TooLarge},
      {ENOSYS, ErrorKind::Unsupported},
      {EOPNOTSUPP, ErrorKind::Unsupported},
      {EINVAL, ErrorKind::Other},
      {EINTR, ErrorKind::Other},
      {0, ErrorKind::Other},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(platform::ErrnoText(c.error));
    EXPECT_EQ(platform::ErrnoKind(c.error), c.kind);
    const Status failure = platform::ErrnoFailure(c.error);
    EXPECT_FALSE(failure.IsOk());
    EXPECT_EQ(failure.Kind(), c.kind);
    EXPECT_EQ(failure.SystemCode(), c.error);
    EXPECT_EQ(failure.Reason(), platform::ErrnoText(c.error));
    // The system's text is in Reason alone; the message stays empty.
    EXPECT_EQ(failure.Message(), "");
  }
}

// What the system itself says for the failures callers tell apart.
TEST(SystemError, TheSystemsOwnFailuresGiveTheirKinds) {
  test::TempDir dir;
  const std::string file = dir.File("there.prg", 4);
  // The cases hold calls, not results, so that each open runs directly before its errno is read.
  // The folder is opened for writing because opening it for reading would succeed.
  const struct {
    const char* what;
    std::function<int()> open;
    ErrorKind kind;
  } cases[] = {
      {"missing", [&] { return ::open((dir / "missing.prg").c_str(), O_RDONLY); },
       ErrorKind::NotFound},
      {"exists", [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600); },
       ErrorKind::Exists},
      {"a folder", [&] { return ::open(dir.Path().c_str(), O_WRONLY); }, ErrorKind::IsFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = c.open();
    // Copied at once, since the assertions below may make calls that change errno.
    const int error = errno;
    // Stops here if the open succeeded: errno would then say nothing about this case.
    ASSERT_LT(fd, 0);
    EXPECT_EQ(platform::ErrnoFailure(error).Kind(), c.kind);
  }
}

}  // namespace
}  // namespace zuv
