#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "DirectIo.h"
#include "Paths.h"
#include "VerifyTarget.h"

namespace zuv::platform {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kLargestBlock = 64 << 10;  // as LogicalBlockSize gives at most

// Compares each write with what the volume holds at its place. A direct read takes whole blocks
// at block positions, so each piece is read with the blocks around it.
class VerifyTarget : public ImageTarget {
 public:
  explicit VerifyTarget(int fd)
      : fd_(fd), block_(LogicalBlockSize(fd)), buffer_(kChunk + 2 * kLargestBlock) {}
  ~VerifyTarget() override { ::close(fd_); }
  VerifyTarget(const VerifyTarget&) = delete;
  VerifyTarget& operator=(const VerifyTarget&) = delete;
  VerifyTarget(VerifyTarget&&) = delete;
  VerifyTarget& operator=(VerifyTarget&&) = delete;

  Status Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const std::size_t want = std::min(size, kChunk);
      Result<const std::uint8_t*> read = ReadBack(want);
      if (!read) return read.GetStatus();
      if (std::memcmp(*read, data, want) != 0) {
        return Status::Error(kVerificationFailed, "the bytes read back differ");
      }
      data += want;
      size -= want;
      position_ += want;
    }
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }

 private:
  // The `want` bytes of the volume from the current position on, read in whole blocks.
  Result<const std::uint8_t*> ReadBack(std::size_t want) {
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
    return static_cast<const std::uint8_t*>(buffer_.Data() + lead);
  }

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
  const AbsolutePath absolute = MakeAbsolute(request.path);
  if (!absolute.error.empty()) return {nullptr, absolute.error};
  const int fd = ::open(absolute.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {nullptr, std::strerror(errno)};
  return {MakeVerifyTarget(fd), {}};
}

std::unique_ptr<ImageTarget> MakeVerifyTarget(int fd) {
  if (!SetDirect(fd, true)) DropCache(fd);
  return std::make_unique<VerifyTarget>(fd);
}

}  // namespace zuv::platform
