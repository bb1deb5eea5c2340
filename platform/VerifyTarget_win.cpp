/*
 * Verifies a written volume by reading it back through an unbuffered handle and comparing it with
 * the data of each Write. The handle's file pointer is the only record of the position, so writes
 * must come in image order and nothing else may move it. VerifyTarget owns both the handle and the
 * read buffer.
 */
#include <windows.h>

#include <cstring>

#include "VolumeTarget.h"
#include "WinTarget.h"

namespace zuv::platform {

namespace {

constexpr DWORD kChunk = 1 << 20;

class VerifyTarget : public ImageTarget {
 public:
  // VirtualAlloc returns page-aligned memory, which FILE_FLAG_NO_BUFFERING needs for its
  // sector-aligned buffers. On failure buffer_ stays null and Write reports it.
  explicit VerifyTarget(HANDLE handle)
      : handle_(handle),
        buffer_(static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  ~VerifyTarget() override {
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    if (buffer_) VirtualFree(buffer_, 0, MEM_RELEASE);
    CloseHandle(handle_);
  }

  Status Write(const std::uint8_t* data, std::size_t size) override {
    if (!buffer_) return Status::Error(kVerificationFailed, "out of memory");
    while (size > 0) {
      // Compared before the cast, so a size beyond 32 bits is capped at kChunk instead of being
      // truncated.
      const DWORD want = size < kChunk ? static_cast<DWORD>(size) : kChunk;
      DWORD got = 0;
      if (!ReadFile(handle_, buffer_, want, &got, nullptr)) {
        return Status::Error(kVerificationFailed, LastErrorText());
      }
      // ReadFile succeeds with fewer bytes at the end, so the count has to be checked too.
      if (got < want) return Status::Error(kVerificationFailed, "the volume ends before the image");
      if (std::memcmp(buffer_, data, want) != 0) {
        return Status::Error(kVerificationFailed, "the bytes read back differ");
      }
      data += want;
      size -= want;
    }
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }

 private:
  HANDLE handle_;
  std::uint8_t* buffer_;
};

}  // namespace

TargetOpening OpenVerifyTarget(const TargetRequest& request) {
  const std::string& path = request.path;
  // Unbuffered reads go to the device, not the system's cache; whole sectors are read.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, LastErrorText()};
  return {std::make_unique<VerifyTarget>(handle), {}};
}

}  // namespace zuv::platform
