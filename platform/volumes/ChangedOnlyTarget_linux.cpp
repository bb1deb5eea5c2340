/*
 * Gives the changed-only writer a Linux file descriptor to read and write as a RawVolume. The
 * constructor asks the descriptor for block size and capacity, then tries to turn O_DIRECT on.
 * ReadAt and WriteAt both watch for EINVAL, on which ThroughCache goes over to cached access. They
 * share direct_, which is never set again once cleared, so the change happens at most once.
 */
#include <unistd.h>

#include <cerrno>
#include <span>

#include "platform/files/LogicalBlockSize.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WriteAll.h"
#include "platform/volumes/ChangedOnlyTarget.h"
#include "platform/volumes/DirectIo.h"
#include "platform/volumes/VolumeCheck.h"

namespace zuv::platform {

namespace {

// A volume read and written past the system's cache (O_DIRECT). Where it takes no direct reads
// or writes, its cached pages are dropped once and it is used through the cache.
class FdVolume : public RawVolume {
 public:
  explicit FdVolume(UniqueFd fd) : fd_(std::move(fd)), block_(LogicalBlockSize(fd_.Get())) {
    // capacity_ stays empty when the descriptor can't be identified or is not a volume.
    if (const Result<VolumeIdentity> volume = IdentifyVolume(fd_.Get());
        volume && volume->kind == VolumeIdentity::Kind::Volume) {
      capacity_ = volume->size;
    }
    direct_ = SetDirect(fd_.Get(), true);
    if (!direct_) DropCache(fd_.Get());
  }

  std::size_t BlockSize() const override { return block_; }
  std::optional<std::uint64_t> Capacity() const override { return capacity_; }

  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    for (;;) {
      const ssize_t n = ::pread(fd_.Get(), into.data(), into.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EINVAL && direct_) {
        ThroughCache();
        // Tried again only once O_DIRECT is really off; otherwise the same EINVAL could come back
        // without end.
        if (!direct_) continue;
      }
      return ErrnoFailure(errno);
    }
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    // The callback answers true only when this error has just turned O_DIRECT off, so a second
    // EINVAL gets false.
    return WriteAll(fd_.Get(), bytes.data(), bytes.size(), offset, [this](int error) {
      if (error != EINVAL || !direct_) return false;
      ThroughCache();  // the device turned the direct write down
      return !direct_;
    });
  }

  Status Close() override {
    // Cached writes may fail only when they reach the device, so the flush must succeed before the
    // volume counts as closed.
    if (::fsync(fd_.Get()) != 0) return ErrnoFailure(errno);
    return fd_.Close();
  }

 private:
  void ThroughCache() {
    if (SetDirect(fd_.Get(), false)) {
      direct_ = false;
      DropCache(fd_.Get());
    }
  }

  // Declared before block_, whose initialiser reads this descriptor: members are initialised in
  // the order of declaration.
  UniqueFd fd_;
  std::size_t block_;
  std::optional<std::uint64_t> capacity_;
  bool direct_ = false;
};

}  // namespace

std::unique_ptr<ImageTarget> MakeChangedOnlyTarget(UniqueFd fd, VolumeRewrite rewrite,
                                                   std::shared_ptr<ImageSource> holds) {
  return MakeChangedOnlyTarget(std::make_unique<FdVolume>(std::move(fd)), rewrite,
                               std::move(holds));
}

}  // namespace zuv::platform
