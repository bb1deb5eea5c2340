#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <new>

#include "DirectIo.h"

namespace zuv::platform {

namespace {

constexpr int kSmallestBlock = 512;
constexpr int kLargestBlock = 64 << 10;  // logical blocks are 512 or 4096 in practice
constexpr std::size_t kFileBlock = 4096;

}  // namespace

std::size_t LogicalBlockSize(int fd) {
  struct stat st {};
  int block = 0;
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || ::ioctl(fd, BLKSSZGET, &block) != 0 ||
      block < kSmallestBlock || block > kLargestBlock) {
    return kFileBlock;
  }
  return static_cast<std::size_t>(block);
}

bool SetDirect(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

AlignedBuffer::AlignedBuffer(std::size_t size)
    : data_(static_cast<std::uint8_t*>(::operator new(size, std::align_val_t(kDirectAlignment)))) {}

void AlignedBuffer::Free::operator()(std::uint8_t* p) const {
  ::operator delete(p, std::align_val_t(kDirectAlignment));
}

}  // namespace zuv::platform
