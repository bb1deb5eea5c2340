// The one owner of a POSIX file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>

#include "image/Status.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueResource.h"

namespace zuv::platform {

struct FdTraits {
  using Type = int;
  static constexpr int Empty() noexcept { return -1; }
  static bool IsOpen(int fd) noexcept { return fd >= 0; }
  static void Discard(int fd) noexcept {
    const int saved = errno;  // a close in passing leaves the caller's errno alone
    ::close(fd);
    errno = saved;
  }
  // Ok, or the failure of errno that close gave (the descriptor is gone either way: close
  // can't be retried). Nothing open gives Ok.
  static Status CloseNow(int fd) {
    if (fd < 0 || ::close(fd) == 0) return Status::Ok();
    return ErrnoFailure(errno);
  }
};

// Owns a descriptor and closes it when it goes; movable, not copyable. Empty holds -1.
// Close(): Ok, or the failure that close gave.
class UniqueFd : public UniqueResource<FdTraits> {
 public:
  using UniqueResource::UniqueResource;
};

}  // namespace zuv::platform
