/*
 * Settles the block size in one short-circuit condition, each part of which can fall back to
 * `kUsual`.
 */
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "platform/files/LogicalBlockSize.h"

namespace zuv::platform {

std::size_t LogicalBlockSize(int fd) {
  constexpr std::size_t kUsual = 4096;
  struct stat st {};
  int block = 0;
  // The order matters: the ioctl runs only on a block device, and `block` is judged only once
  // filled. Both limits, 512 and 65536, are accepted.
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || ::ioctl(fd, BLKSSZGET, &block) != 0 ||
      block < 512 || block > (64 << 10)) {
    return kUsual;
  }
  return static_cast<std::size_t>(block);
}

}  // namespace zuv::platform
