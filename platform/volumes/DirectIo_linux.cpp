/*
 * Switches O_DIRECT through fcntl, keeping the descriptor's other status flags, and empties its
 * page cache.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/volumes/DirectIo.h"

namespace zuv::platform {

bool SetDirect(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// Written back first, because POSIX_FADV_DONTNEED leaves dirty pages cached.
void DropCache(int fd) {
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace zuv::platform
