#include <windows.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "platform/files/AlignedBuffer.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/files/WinTarget.h"
#include "platform/volumes/VerifyTarget.h"
#include "platform/volumes/VolumeTarget.h"

namespace zuv::platform {

namespace {

constexpr DWORD kChunk = 1 << 20;

class VerifyTarget : public ImageTarget {
 public:
  explicit VerifyTarget(UniqueHandle handle) : handle_(std::move(handle)), buffer_(kChunk) {}

  // Each write is compared with the bytes at its place on the volume.
  Status Write(std::span<const std::uint8_t> bytes) override {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
      if (position_ < blockStart_ || position_ >= blockStart_ + blockFill_) {
        if (Status read = ReadBlock(); !read.IsOk()) return read;
      }
      const std::size_t offset = static_cast<std::size_t>(position_ - blockStart_);
      const std::size_t n = std::min(size, static_cast<std::size_t>(blockFill_) - offset);
      if (std::memcmp(buffer_.Data() + offset, data, n) != 0) {
        return Status::Failure(ErrorKind::Mismatch,
                               DifferenceReason(position_, buffer_.Data() + offset, data, n));
      }
      position_ += n;
      data += n;
      size -= n;
    }
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }

 private:
  static constexpr std::uint64_t kAlign = 4096;

  // Reads the block of 1 MiB that holds the current position, from an offset aligned to 4096
  // bytes, as an unbuffered read of any volume must be (sectors of 512 or 4096 bytes).
  Status ReadBlock() {
    blockStart_ = position_ & ~std::uint64_t{kAlign - 1};
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(blockStart_);
    at.OffsetHigh = static_cast<DWORD>(blockStart_ >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_.Get(), buffer_.Data(), kChunk, &got, &at) &&
        GetLastError() != ERROR_HANDLE_EOF) {
      return LastErrorFailure();
    }
    blockFill_ = got;
    if (position_ >= blockStart_ + blockFill_) {
      return Status::Failure(ErrorKind::Mismatch, "the volume ends before the image");
    }
    return Status::Ok();
  }

  UniqueHandle handle_;
  AlignedBuffer buffer_;
  std::uint64_t position_ = 0;    // image bytes compared so far
  std::uint64_t blockStart_ = 0;  // the volume offset of the buffer's first byte
  std::uint64_t blockFill_ = 0;   // bytes of the volume in the buffer, at most kChunk
};

}  // namespace

TargetOpening OpenVerifyTarget(const TargetRequest& request) {
  const std::string& path = request.path;
  // Unbuffered reads go to the device, not the system's cache; whole sectors are read.
  UniqueHandle handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr));
  if (!handle) return LastErrorFailure();
  return std::make_unique<VerifyTarget>(std::move(handle));
}

}  // namespace zuv::platform
