/*
 * Checks a written image by comparing the bytes of each Write with the same stretch read back from
 * the device. Writes must arrive in image order from the first byte, because the target keeps its
 * own running position. Both factories hand their descriptor to a VerifyTarget, which closes it,
 * after asking for direct reads or, failing that, dropping the cached pages.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VolumeTarget.h"

namespace zuv::platform {

namespace {

constexpr std::size_t kAlignment = 4096;
// A multiple of kAlignment (256 times 4096), so full chunks keep the next read's position aligned
// for O_DIRECT.
constexpr std::size_t kChunk = 1 << 20;

class VerifyTarget : public ImageTarget {
 public:
  explicit VerifyTarget(int fd) : fd_(fd) {
    void* memory = nullptr;
    // A constructor can't return a Status: a failed allocation leaves buffer_ null, and the first
    // Write reports it.
    if (::posix_memalign(&memory, kAlignment, kChunk) == 0)
      buffer_.reset(static_cast<std::uint8_t*>(memory));
  }
  ~VerifyTarget() override { ::close(fd_); }

  Status Write(const std::uint8_t* data, std::size_t size) override {
    if (!buffer_) return Status::Error(kVerificationFailed, "out of memory");
    while (size > 0) {
      // Direct reads take whole sectors at sector positions, which every write here is.
      const std::size_t want = std::min(size, kChunk);
      // pread ignores the descriptor's own offset, so a descriptor taken over from someone else is
      // still compared from byte 0.
      const ssize_t got = ::pread(fd_, buffer_.get(), want, position_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Status::Error(kVerificationFailed, std::strerror(errno));
      // A read at the end gives 0 or fewer bytes than wanted; comparing then would look at stale
      // buffer contents.
      if (static_cast<std::size_t>(got) < want) {
        return Status::Error(kVerificationFailed, "the volume ends before the image");
      }
      if (std::memcmp(buffer_.get(), data, want) != 0) {
        return Status::Error(kVerificationFailed, "the bytes read back differ");
      }
      data += want;
      size -= want;
      position_ += static_cast<off_t>(want);
    }
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  int fd_;
  off_t position_ = 0;
  std::unique_ptr<std::uint8_t, Free> buffer_;
};

// Not every file system reads directly: there the cached pages are dropped and read anew.
void DropCache(int fd) {
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

TargetOpening OpenVerifyTarget(const TargetRequest& request) {
  const std::string& path = request.path;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {nullptr, std::strerror(errno)};
    // The sync inside comes first because POSIX_FADV_DONTNEED leaves dirty pages in the cache.
    DropCache(fd);
  }
  return {std::make_unique<VerifyTarget>(fd), {}};
}

std::unique_ptr<ImageTarget> MakeVerifyTarget(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // O_DIRECT is added to the flags already set, since F_SETFL replaces them all.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) DropCache(fd);
  return std::make_unique<VerifyTarget>(fd);
}

}  // namespace zuv::platform
