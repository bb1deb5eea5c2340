#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "AlignedBuffer.h"
#include "LogicalBlockSize.h"
#include "Paths.h"
#include "VerifyTarget.h"
#include "VolumeTarget.h"

namespace zuv::platform {

namespace {

constexpr std::size_t kAlignment = 4096;
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kLargestBlock = 64 << 10;  // the largest LogicalBlockSize gives

class VerifyTarget : public ImageTarget {
 public:
  VerifyTarget(int fd, std::size_t block)
      : fd_(fd), block_(block), buffer_(kChunk + 2 * kLargestBlock, kAlignment) {}
  ~VerifyTarget() override { ::close(fd_); }

  Status Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      // A direct read takes whole blocks at block positions: read the blocks around the piece.
      const std::size_t want = std::min(size, kChunk);
      const std::uint64_t from = position_ / block_ * block_;
      const std::size_t lead = static_cast<std::size_t>(position_ - from);
      const std::size_t span = (lead + want + block_ - 1) / block_ * block_;
      std::size_t got = 0;
      while (got < lead + want) {
        const ssize_t n =
            ::pread(fd_, buffer_.Data() + got, span - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::Error(kVerificationFailed, std::strerror(errno));
        if (n == 0) return Status::Error(kVerificationFailed, "the volume ends before the image");
        got += static_cast<std::size_t>(n);
      }
      if (std::memcmp(buffer_.Data() + lead, data, want) != 0) {
        return Status::Error(kVerificationFailed,
                             DifferenceReason(position_, buffer_.Data() + lead, data, want));
      }
      data += want;
      size -= want;
      position_ += want;
    }
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }

 private:
  int fd_;
  std::size_t block_;
  std::uint64_t position_ = 0;
  AlignedBuffer buffer_;
};

// Not every file system reads directly: there the cached pages are dropped and read anew.
void DropCache(int fd) {
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

TargetOpening OpenVerifyTarget(const TargetRequest& request) {
  const Result<std::string> absolute = MakeAbsolute(request.path);
  if (!absolute) return {nullptr, absolute.Reason()};
  const std::string& path = *absolute;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Not every file system reads directly: drop the cached pages and read them anew.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {nullptr, std::strerror(errno)};
    DropCache(fd);
  }
  return {std::make_unique<VerifyTarget>(fd, LogicalBlockSize(fd)), {}};
}

std::unique_ptr<ImageTarget> MakeVerifyTarget(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) DropCache(fd);
  return std::make_unique<VerifyTarget>(fd, LogicalBlockSize(fd));
}

}  // namespace zuv::platform
