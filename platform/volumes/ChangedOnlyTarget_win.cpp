/*
 * Gives the changed-only writer a Windows handle to read and write as a RawVolume. Each transfer
 * carries its own offset in an OVERLAPPED built by At, so no call depends on a file pointer left
 * by another. Reads are cut off at the capacity given to the constructor, while writes go on until
 * all bytes are taken or the system refuses. Close flushes before it gives up the handle.
 */
#include <windows.h>

#include <span>

#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/volumes/ChangedOnlyTarget.h"

namespace zuv::platform {

namespace {

// A raw volume, read and written at offsets in whole sectors.
class HandleVolume : public RawVolume {
 public:
  // A sector size below 512, 0 included, is raised to 512, so BlockSize never returns 0.
  HandleVolume(UniqueHandle handle, std::uint64_t capacity, std::uint32_t sectorSize)
      : handle_(std::move(handle)),
        capacity_(capacity),
        sector_(sectorSize >= 512 ? sectorSize : 512) {}

  std::size_t BlockSize() const override { return sector_; }
  std::optional<std::uint64_t> Capacity() const override { return capacity_; }

  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::uint8_t* data = into.data();
    std::size_t size = into.size();
    // Must come before the subtraction below, which would wrap round for an offset past the end.
    if (offset >= capacity_) return std::size_t{0};
    // With a capacity of 10240, a read of 4096 bytes at 8192 is cut to 2048.
    if (size > capacity_ - offset) size = static_cast<std::size_t>(capacity_ - offset);
    OVERLAPPED at = At(offset);
    DWORD read = 0;
    if (!ReadFile(handle_.Get(), data, static_cast<DWORD>(size), &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
      return LastErrorFailure();
    }
    return static_cast<std::size_t>(read);
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
      OVERLAPPED at = At(offset);
      DWORD written = 0;
      if (!WriteFile(handle_.Get(), data, static_cast<DWORD>(size), &written, &at)) {
        return LastErrorFailure();
      }
      // A write that succeeds with 0 bytes would leave size unchanged and loop for ever, so it
      // ends as NoSpace.
      if (written == 0) return Status::Failure(ErrorKind::NoSpace, "the volume is full");
      data += written;
      size -= written;
      offset += written;
    }
    return Status::Ok();
  }

  Status Close() override {
    if (!FlushFileBuffers(handle_.Get())) return LastErrorFailure();
    return handle_.Close();
  }

 private:
  // Splits the offset into two 32-bit halves: 0x180000000 gives Offset 0x80000000 and OffsetHigh
  // 1. The handle must be opened for synchronous use, as a pending request would be returned as a
  // failure.
  static OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }

  UniqueHandle handle_;
  std::uint64_t capacity_;
  std::size_t sector_;
};

}  // namespace

std::unique_ptr<ImageTarget> MakeChangedOnlyTarget(UniqueHandle handle, std::uint64_t capacity,
                                                   std::uint32_t sectorSize, VolumeRewrite rewrite,
                                                   std::shared_ptr<ImageSource> holds) {
  return MakeChangedOnlyTarget(
      std::make_unique<HandleVolume>(std::move(handle), capacity, sectorSize), rewrite,
      std::move(holds));
}

}  // namespace zuv::platform
