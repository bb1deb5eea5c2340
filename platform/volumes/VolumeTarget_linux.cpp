#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "AlignedBuffer.h"
#include "BuildImage.h"
#include "ChangedOnlyTarget.h"
#include "LogicalBlockSize.h"
#include "MountTable.h"
#include "Paths.h"
#include "PosixTarget.h"
#include "RemovableDrives.h"
#include "SourceChecks.h"
#include "SystemDisk.h"
#include "VolumeCheck.h"
#include "VolumeTarget.h"

namespace zuv::platform {

namespace {

// Where the file systems of the device `rdev` are mounted, deepest first.
std::vector<std::string> MountPointsOf(dev_t rdev) {
  const std::string dev = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  std::vector<std::string> points;
  for (const Mount& mount : ReadMountTable("/proc/self/mountinfo")) {
    if (mount.dev == dev) points.push_back(mount.point);
  }
  std::sort(points.begin(), points.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return points;
}

constexpr std::size_t kStageLength = 1 << 20;
constexpr std::size_t kMemoryAlignment = 4096;

// Writes a volume past the system's cache (O_DIRECT) in whole logical blocks from page-aligned
// memory, so that each write returns once its bytes reached the device: progress follows the
// card, and the final sync has little left to do. The last partial block goes through the
// cache. Where the volume does not take direct writes, every write goes through the cache.
class VolumeWriter : public ImageTarget {
 public:
  VolumeWriter(int fd, std::size_t blockSize, std::optional<std::uint64_t> capacity)
      : fd_(fd), block_(blockSize), capacity_(capacity), stage_(kStageLength, kMemoryAlignment) {
    const int flags = ::fcntl(fd_, F_GETFL);
    direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
  }
  ~VolumeWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<std::uint64_t> Capacity() const override { return capacity_; }

  Status Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      if (fill_ == 0 && reinterpret_cast<std::uintptr_t>(data) % kMemoryAlignment == 0 &&
          size >= block_) {
        const std::size_t whole = size / block_ * block_;
        Status written = Put(data, whole);
        if (!written.IsOk()) return written;
        data += whole;
        size -= whole;
        continue;
      }
      const std::size_t n = std::min(size, kStageLength - fill_);
      std::memcpy(stage_.Data() + fill_, data, n);
      fill_ += n;
      data += n;
      size -= n;
      if (fill_ == kStageLength) {
        Status written = Put(stage_.Data(), fill_);
        fill_ = 0;
        if (!written.IsOk()) return written;
      }
    }
    // Whole blocks left in the stage go out now, so that the stage only ever carries a part.
    if (const std::size_t whole = fill_ / block_ * block_; whole > 0 && whole == fill_) {
      Status written = Put(stage_.Data(), whole);
      fill_ = 0;
      if (!written.IsOk()) return written;
    }
    return Status::Ok();
  }

  Status Commit() override {
    if (const std::size_t whole = fill_ / block_ * block_; whole > 0) {
      Status written = Put(stage_.Data(), whole);
      if (!written.IsOk()) return written;
      std::memmove(stage_.Data(), stage_.Data() + whole, fill_ - whole);
      fill_ -= whole;
    }
    if (fill_ > 0) {
      SetDirect(false);  // the last part of a block, through the cache
      Status written = Put(stage_.Data(), fill_);
      fill_ = 0;
      if (!written.IsOk()) return written;
    }
    if (::fsync(fd_) != 0) return Failure();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Failure();
    return Status::Ok();
  }

 private:
  static Status Failure() {
    return Status::Error(message::kCouldNotWriteOutput, std::strerror(errno));
  }

  void SetDirect(bool on) {
    if (direct_ == on) return;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && ::fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0) {
      direct_ = on;
    }
  }

  // Writes `size` bytes at the current position.
  Status Put(const std::uint8_t* data, std::size_t size) {
    Status written =
        WriteAll(fd_, data, size, static_cast<std::uint64_t>(position_), [this](int error) {
          if (error != EINVAL || !direct_) return false;
          SetDirect(false);  // the device turned the direct write down: through the cache then
          return !direct_;
        });
    if (written.IsOk()) position_ += static_cast<off_t>(size);
    return written;
  }

  int fd_;
  std::size_t block_;
  std::optional<std::uint64_t> capacity_;
  AlignedBuffer stage_;
  std::size_t fill_ = 0;
  off_t position_ = 0;
  bool direct_ = false;
};

TargetOpening Refusal(TargetRefusal refusal, std::string reason,
                      const ImageSource* source = nullptr) {
  return {nullptr, std::move(reason), refusal, source};
}

std::optional<TargetOpening> RefuseFor(dev_t volume, std::uint64_t capacity,
                                       const TargetRequest& request) {
  if (const ImageSource* source = SourceOn(request, DevicesOfDisk(volume))) {
    return Refusal(TargetRefusal::SourceOnTarget, "it is on the drive being written", source);
  }
  if (request.imageLength > capacity) {
    return Refusal(TargetRefusal::DoesNotFit, {});
  }
  return std::nullopt;
}

}  // namespace

std::optional<TargetOpening> RefuseBeforeWriting(int fd, const TargetRequest& request) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Refusal(TargetRefusal::CouldNotOpen, std::strerror(errno));
  if (S_ISREG(st.st_mode)) {
    if (const ImageSource* source = SourceThatIs(request, st.st_dev, st.st_ino)) {
      return Refusal(TargetRefusal::SourceOnTarget, "it is the image being written", source);
    }
  }
  if (!S_ISBLK(st.st_mode)) return std::nullopt;
  std::uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    return Refusal(TargetRefusal::CouldNotOpen, std::strerror(errno));
  }
  return RefuseFor(st.st_rdev, bytes, request);
}

std::optional<TargetOpening> RefuseBeforeWriting(std::uint64_t deviceNumber, std::uint64_t size,
                                                 const TargetRequest& request) {
  return RefuseFor(static_cast<dev_t>(deviceNumber), size, request);
}

TargetOpening MakeVolumeTarget(int fd, const TargetRequest& request) {
  if (auto refused = RefuseBeforeWriting(fd, request)) {
    ::close(fd);
    return std::move(*refused);
  }
  if (request.rewrite != VolumeRewrite::Full && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
    return {MakeChangedOnlyTarget(fd, request.rewrite), {}};
  }
  struct stat st {};
  (void)::fstat(fd, &st);
  std::optional<std::uint64_t> capacity;
  if (S_ISBLK(st.st_mode)) {
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) capacity = bytes;
  }
  return {std::make_unique<VolumeWriter>(fd, LogicalBlockSize(fd), capacity), {}};
}

TargetOpening OpenVolumeTarget(const TargetRequest& request) {
  if (request.mode != BuildMode::UpdateInPlace) {
    return {nullptr, "a volume is only written in place"};
  }
  const Result<std::string> absolute = MakeAbsolute(request.path);
  if (!absolute) return {nullptr, absolute.Reason()};
  const std::string& path = *absolute;
  if (IsOnSystemDisk(path)) return {nullptr, path + " is on the system disk"};

  // Everything that can be refused is refused before a file system is unmounted.
  {
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return {nullptr, std::strerror(errno)};
    auto refused = RefuseBeforeWriting(probe, request);
    ::close(probe);
    if (refused) return std::move(*refused);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {nullptr, std::strerror(errno)};
  if (S_ISBLK(st.st_mode)) {
    for (const std::string& point : MountPointsOf(st.st_rdev)) {
      if (::umount2(point.c_str(), 0) != 0) {
        return {nullptr, "couldn't unmount " + point + ": " + std::strerror(errno)};
      }
    }
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {nullptr, std::strerror(errno)};
  return MakeVolumeTarget(fd, request);
}

}  // namespace zuv::platform
