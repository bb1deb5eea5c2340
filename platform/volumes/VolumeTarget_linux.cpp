#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "platform/files/AlignedBuffer.h"
#include "platform/files/LogicalBlockSize.h"
#include "platform/files/Paths.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WriteAll.h"
#include "platform/volumes/ChangedOnlyTarget.h"
#include "platform/volumes/DirectIo.h"
#include "platform/volumes/MountTable.h"
#include "platform/volumes/VolumeCheck.h"
#include "platform/volumes/VolumeTarget.h"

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
  VolumeWriter(UniqueFd fd, std::optional<std::uint64_t> capacity)
      : fd_(std::move(fd)),
        block_(LogicalBlockSize(fd_.Get())),
        capacity_(capacity),
        stage_(kStageLength, kMemoryAlignment),
        direct_(platform::SetDirect(fd_.Get(), true)) {}

  std::optional<std::uint64_t> Capacity() const override { return capacity_; }
  Status Write(std::span<const std::uint8_t> bytes) override;
  Status Commit() override;

 private:
  void SetDirect(bool on) {
    if (direct_ != on && platform::SetDirect(fd_.Get(), on)) direct_ = on;
  }
  // Whole blocks straight from `data`, where nothing is staged and it is aligned: the bytes
  // taken, none otherwise.
  std::size_t TakeAligned(const std::uint8_t* data, std::size_t size, Status& status);
  // Writes the whole blocks of the stage, keeping the part of a block after them.
  Status FlushWholeBlocks();
  // Writes `size` bytes at the current position.
  Status Put(const std::uint8_t* data, std::size_t size);

  UniqueFd fd_;
  std::size_t block_;
  std::optional<std::uint64_t> capacity_;
  AlignedBuffer stage_;
  std::size_t fill_ = 0;
  std::uint64_t position_ = 0;
  bool direct_;
};

std::size_t VolumeWriter::TakeAligned(const std::uint8_t* data, std::size_t size, Status& status) {
  if (fill_ != 0 || reinterpret_cast<std::uintptr_t>(data) % kMemoryAlignment != 0) return 0;
  const std::size_t whole = size / block_ * block_;
  if (whole > 0) status = Put(data, whole);
  return whole;
}

Status VolumeWriter::Write(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    Status status;
    if (const std::size_t taken = TakeAligned(data, size, status); taken > 0) {
      if (!status.IsOk()) return status;
      data += taken;
      size -= taken;
      continue;
    }
    const std::size_t n = std::min(size, kStageLength - fill_);
    std::memcpy(stage_.Data() + fill_, data, n);
    fill_ += n;
    data += n;
    size -= n;
    if (fill_ == kStageLength) {
      status = Put(stage_.Data(), fill_);
      fill_ = 0;
      if (!status.IsOk()) return status;
    }
  }
  // Whole blocks left in the stage go out now, so that the stage only ever carries a part.
  if (fill_ > 0 && fill_ % block_ == 0) return FlushWholeBlocks();
  return Status::Ok();
}

Status VolumeWriter::FlushWholeBlocks() {
  const std::size_t whole = fill_ / block_ * block_;
  if (whole == 0) return Status::Ok();
  Status written = Put(stage_.Data(), whole);
  std::memmove(stage_.Data(), stage_.Data() + whole, fill_ - whole);
  fill_ -= whole;
  return written;
}

Status VolumeWriter::Commit() {
  if (Status written = FlushWholeBlocks(); !written.IsOk()) return written;
  if (fill_ > 0) {
    SetDirect(false);  // the last part of a block, through the cache
    Status written = Put(stage_.Data(), fill_);
    fill_ = 0;
    if (!written.IsOk()) return written;
  }
  if (::fsync(fd_.Get()) != 0) return ErrnoFailure(errno);
  return fd_.Close();
}

Status VolumeWriter::Put(const std::uint8_t* data, std::size_t size) {
  Status written = WriteAll(fd_.Get(), data, size, position_, [this](int error) {
    if (error != EINVAL || !direct_) return false;
    SetDirect(false);  // the device turned the direct write down: through the cache then
    return !direct_;
  });
  if (written.IsOk()) position_ += size;
  return written;
}

}  // namespace

TargetOpening MakeVolumeTarget(UniqueFd fd, const TargetRequest& request) {
  if (request.rewrite != VolumeRewrite::Full &&
      (::fcntl(fd.Get(), F_GETFL) & O_ACCMODE) == O_RDWR) {
    return MakeChangedOnlyTarget(std::move(fd), request.rewrite, request.holds);
  }
  std::optional<std::uint64_t> capacity;
  if (const Result<VolumeIdentity> volume = IdentifyVolume(fd.Get());
      volume && volume->kind == VolumeIdentity::Kind::Volume) {
    capacity = volume->size;
  }
  return std::make_unique<VolumeWriter>(std::move(fd), capacity);
}

namespace {

// The request with its path made absolute and the identity of what the path names, once the
// checks before any unmount pass; else the refusal.
struct Judged {
  TargetRequest named;
  VolumeIdentity volume;
  Status verdict;
};

Judged Judge(const TargetRequest& request) {
  Judged judged{request, {}, Status::Ok()};
  if (request.mode != BuildMode::UpdateInPlace) {
    judged.verdict = Status::Failure(ErrorKind::Unsupported, "a volume is only written in place");
    return judged;
  }
  const Result<std::string> absolute = MakeAbsolute(request.path);
  if (!absolute) {
    judged.verdict = absolute.GetStatus();
    return judged;
  }
  judged.named.path = *absolute;
  const Result<VolumeIdentity> volume = IdentifyVolumeAt(judged.named.path);
  if (!volume) {
    judged.verdict = volume.GetStatus();
    return judged;
  }
  judged.volume = *volume;
  judged.verdict = CheckVolume(judged.volume, judged.named);
  return judged;
}

}  // namespace

Status JudgeVolumeTarget(const TargetRequest& request) {
  return Judge(request).verdict;
}

TargetOpening OpenVolumeTarget(const TargetRequest& request) {
  // Everything that can be refused is refused before a file system is unmounted.
  const Judged judged = Judge(request);
  if (!judged.verdict.IsOk()) return judged.verdict;
  const std::string& path = judged.named.path;
  if (judged.volume.kind == VolumeIdentity::Kind::Volume) {
    for (const std::string& point : MountPointsOf(static_cast<dev_t>(judged.volume.device))) {
      if (::umount2(point.c_str(), 0) != 0) {
        const int error = errno;
        return Status::Failure(ErrnoKind(error),
                               "couldn't unmount " + point + ": " + ErrnoText(error), error);
      }
    }
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC | O_NOCTTY));
  if (!fd) return ErrnoFailure(errno);
  return MakeVolumeTarget(std::move(fd), judged.named);
}

}  // namespace zuv::platform
