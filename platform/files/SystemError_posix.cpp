/*
 * Turns errno values into text and an ErrorKind, which ErrnoFailure joins with the value itself in
 * one Status. ErrnoText builds with either kind of strerror_r, because the type of its result
 * chooses the TextOf overload. The buffer is local to the call, so threads don't overwrite each
 * other's text.
 */
#include <cerrno>
#include <cstring>

#include "platform/files/SystemError.h"

namespace zuv::platform {

namespace {

// strerror_r comes in two kinds: GNU's returns the text, which may not be in the buffer; the
// standard one fills the buffer and returns 0.
[[maybe_unused]] std::string TextOf(const char* text, const char*, int) {
  return text;
}
[[maybe_unused]] std::string TextOf(int result, const char* buffer, int error) {
  return result == 0 ? buffer : "Unknown error " + std::to_string(error);
}

}  // namespace

std::string ErrnoText(int error) {
  char buffer[256] = {};
  return TextOf(::strerror_r(error, buffer, sizeof buffer), buffer, error);
}

ErrorKind ErrnoKind(int error) {
  switch (error) {
    // ENXIO and ENODEV belong here too: the name may exist while no device answers behind it.
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return ErrorKind::NotFound;
    case EEXIST:
      return ErrorKind::Exists;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::Denied;
    case EISDIR:
      return ErrorKind::IsFolder;
    case EBUSY:
    case ETXTBSY:
      return ErrorKind::Busy;
#ifdef ENOMEDIUM
    case ENOMEDIUM:
      return ErrorKind::NoMedium;
#endif
    case ENOSPC:
#ifdef EDQUOT
    // A used-up quota is reported like a full disk.
    case EDQUOT:
#endif
      return ErrorKind::NoSpace;
    case EIO:
      return ErrorKind::Io;
    case EFBIG:
    case EOVERFLOW:
      return ErrorKind::TooLarge;
    case ENOSYS:
    // On Linux ENOTSUP has this same value, so a case of its own would be a duplicate and not
    // compile.
    case EOPNOTSUPP:
      return ErrorKind::Unsupported;
    default:
      return ErrorKind::Other;
  }
}

Status ErrnoFailure(int error) {
  return Status::Failure(ErrnoKind(error), ErrnoText(error), error);
}

}  // namespace zuv::platform
