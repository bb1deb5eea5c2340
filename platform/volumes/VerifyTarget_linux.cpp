#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "platform/files/AlignedBuffer.h"
#include "platform/files/LogicalBlockSize.h"
#include "platform/files/Paths.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"
#include "platform/volumes/DirectIo.h"
#include "platform/volumes/VerifyTarget.h"

namespace zuv::platform {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kLargestBlock = 64 << 10;  // the largest LogicalBlockSize gives

// Compares each write with what the volume holds at its place. A direct read takes whole blocks
// at block positions, so each piece is read with the blocks around it.
class VerifyTarget : public ImageTarget {
 public:
  explicit VerifyTarget(UniqueFd fd)
      : fd_(std::move(fd)),
        block_(LogicalBlockSize(fd_.Get())),
        buffer_(kChunk + 2 * kLargestBlock) {}

  Status Write(std::span<const std::uint8_t> bytes) override {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
      const std::size_t want = std::min(size, kChunk);
      const Result<const std::uint8_t*> read = ReadBack(want);
      if (!read) return read.GetStatus();
      if (std::memcmp(*read, data, want) != 0) {
        return Status::Failure(ErrorKind::Mismatch, DifferenceReason(position_, *read, data, want));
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
          ::pread(fd_.Get(), buffer_.Data() + got, span - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoFailure(errno);
      if (n == 0) return Status::Failure(ErrorKind::Mismatch, "the volume ends before the image");
      got += static_cast<std::size_t>(n);
    }
    return static_cast<const std::uint8_t*>(buffer_.Data() + lead);
  }

  UniqueFd fd_;
  std::size_t block_;
  std::uint64_t position_ = 0;
  AlignedBuffer buffer_;
};

}  // namespace

TargetOpening OpenVerifyTarget(const TargetRequest& request) {
  const Result<std::string> absolute = MakeAbsolute(request.path);
  if (!absolute) return absolute.GetStatus();
  UniqueFd fd(::open(absolute->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return ErrnoFailure(errno);
  return MakeVerifyTarget(std::move(fd));
}

std::unique_ptr<ImageTarget> MakeVerifyTarget(UniqueFd fd) {
  // Not every file system reads directly: there the cached pages are dropped and read anew.
  if (!SetDirect(fd.Get(), true)) DropCache(fd.Get());
  return std::make_unique<VerifyTarget>(std::move(fd));
}

}  // namespace zuv::platform
