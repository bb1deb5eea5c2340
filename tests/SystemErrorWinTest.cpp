// Windows: the kinds of failure the system's error codes are, as callers decide on them.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

struct KindCase {
  DWORD code;
  ErrorKind kind;
};

// ErrorCodeKind takes the code as an argument, while LastErrorFailure and LastErrorText take the
// thread's last error, so the test plants each code there first. ERROR_SUCCESS still gives a
// failure, of kind Other.
TEST(SystemError, ErrorCodesGiveTheirKinds) {
  const KindCase cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
      {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
      {ERROR_INVALID_DRIVE, ErrorKind::NotFound},
      {ERROR_DIRECTORY, ErrorKind::NotFound},
      {ERROR_FILE_EXISTS, ErrorKind::Exists},
      {ERROR_ALREADY_EXISTS, ErrorKind::Exists},
      {ERROR_ACCESS_DENIED, ErrorKind::Denied},
      {ERROR_WRITE_PROTECT, ErrorKind::Denied},
      {ERROR_SHARING_VIOLATION, ErrorKind::Busy},
      {ERROR_LOCK_VIOLATION, ErrorKind::Busy},
      {ERROR_NOT_READY, ErrorKind::NoMedium},
      {ERROR_NO_MEDIA_IN_DRIVE, ErrorKind::NoMedium},
      {ERROR_DISK_FULL, ErrorKind::NoSpace},
      {ERROR_HANDLE_DISK_FULL, ErrorKind::NoSpace},
      {ERROR_CRC, ErrorKind::Io},
      {ERROR_IO_DEVICE, ErrorKind::Io},
      {ERROR_FILE_TOO_LARGE, ErrorKind::TooLarge},
      {ERROR_NOT_SUPPORTED, ErrorKind::Unsupported},
      {ERROR_INVALID_FUNCTION, ErrorKind::Unsupported},
      {ERROR_INVALID_PARAMETER, ErrorKind::Other},
      {ERROR_SUCCESS, ErrorKind::Other},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(platform::ErrorCodeKind(c.code), c.kind);
    SetLastError(c.code);
    const Status failure = platform::LastErrorFailure();
    EXPECT_FALSE(failure.IsOk());
    EXPECT_EQ(failure.Kind(), c.kind);
    // SystemCode is compared as a signed 64-bit number, which holds every DWORD unchanged.
    EXPECT_EQ(failure.SystemCode(), static_cast<std::int64_t>(c.code));
    // Planted again, since the calls and assertions since the first time may have changed the
    // thread's last error.
    SetLastError(c.code);
    EXPECT_EQ(failure.Reason(), platform::LastErrorText());
    EXPECT_EQ(failure.Message(), "");
  }
}

// What the system itself says for the failures callers tell apart.
TEST(SystemError, TheSystemsOwnFailuresGiveTheirKinds) {
  test::TempDir dir;
  const std::string file = dir.File("there.prg", 4);
  // Share mode 0 keeps out every other open for as long as `held` lives, even one from this same
  // process. The "open elsewhere" case depends on it, so the handle must outlast the loop.
  platform::UniqueHandle held(CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  const struct {
    const char* what;
    std::function<HANDLE()> open;
    ErrorKind kind;
  } cases[] = {
      {"missing",
       [&] {
         return CreateFileA((dir / "missing.prg").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
       },
       ErrorKind::NotFound},
      {"exists",
       [&] {
         // CREATE_NEW fails where the file exists. "other.prg" is not there yet when this lambda
         // is made, only when the loop calls it.
         return CreateFileA((dir / "other.prg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
       },
       ErrorKind::Exists},
      {"open elsewhere",
       [&] {
         return CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
       },
       ErrorKind::Busy},
  };
  // Must come before the loop: without this file the "exists" case would create it and succeed.
  dir.File("other.prg", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HANDLE handle = c.open();
    // Taken before the assertion, which could itself change the last error.
    const Status failure = platform::LastErrorFailure();
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not with null.
    ASSERT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(failure.Kind(), c.kind);
  }
}

}  // namespace
}  // namespace zuv
