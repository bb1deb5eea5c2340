#include <span>

#include "platform/files/SystemError.h"
#include "platform/files/WinTarget.h"

namespace zuv::platform {

WinTarget::WinTarget(UniqueHandle handle) : NativeFileTarget(std::move(handle)) {}
WinTarget::WinTarget(AtomicFile file) : NativeFileTarget(std::move(file)) {}

HANDLE WinTarget::Handle() const {
  return file_ ? reinterpret_cast<HANDLE>(file_->NativeHandle()) : inPlace_.Get();
}

Status WinTarget::WriteAll(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(Handle(), data, chunk, &written, nullptr) || written == 0) {
      return LastErrorFailure();
    }
    data += written;
    size -= written;
    written_ += written;
  }
  return Status::Ok();
}

Status WinTarget::Write(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  if (sectorSize_ == 0) return WriteAll(data, size);
  if (!tail_.empty()) {
    const std::size_t take = std::min<std::size_t>(size, sectorSize_ - tail_.size());
    tail_.insert(tail_.end(), data, data + take);
    data += take;
    size -= take;
    if (tail_.size() < sectorSize_) return Status::Ok();
    Status status = WriteAll(tail_.data(), tail_.size());
    tail_.clear();
    if (!status.IsOk()) return status;
  }
  const std::size_t whole = size / sectorSize_ * sectorSize_;
  Status status = WriteAll(data, whole);
  if (status.IsOk()) tail_.assign(data + whole, data + size);
  return status;
}

// The last partial sector, completed with what follows it on the volume.
Status WinTarget::WriteTail() {
  std::vector<std::uint8_t> sector(sectorSize_);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(written_);
  at.OffsetHigh = static_cast<DWORD>(written_ >> 32);
  DWORD got = 0;
  if (!ReadFile(Handle(), sector.data(), sectorSize_, &got, &at) || got != sectorSize_) {
    return LastErrorFailure();
  }
  std::copy(tail_.begin(), tail_.end(), sector.begin());
  DWORD put = 0;
  if (!WriteFile(Handle(), sector.data(), sectorSize_, &put, &at) || put != sectorSize_) {
    return LastErrorFailure();
  }
  tail_.clear();
  return Status::Ok();
}

Status WinTarget::Commit() {
  if (!tail_.empty()) {
    Status status = WriteTail();
    if (!status.IsOk()) return status;
  }
  if (file_) {
    Status committed = file_->Commit();
    file_.reset();
    return committed;
  }
  // A character device such as NUL has nothing to flush, and says so with an error.
  if (GetFileType(Handle()) != FILE_TYPE_CHAR && !FlushFileBuffers(Handle())) {
    return LastErrorFailure();
  }
  return inPlace_.Close();
}

}  // namespace zuv::platform
