// The one owner of a Windows handle.
#pragma once

#include <windows.h>

#include <utility>

namespace zuv::platform {

// Owns a handle and closes it when it goes; movable, not copyable. Both the failure values the
// system hands out, INVALID_HANDLE_VALUE (CreateFile) and null (CreateEvent), count as empty.
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  HANDLE Get() const noexcept { return handle_; }
  bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  explicit operator bool() const noexcept { return IsOpen(); }

  // Gives the handle up without closing it; this is then empty.
  HANDLE Release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes the handle held (a failure to close is lost: use Close where it matters) and takes
  // `handle`. The thread's last error is kept.
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
    if (IsOpen() && handle_ != handle) {
      const DWORD saved = GetLastError();
      CloseHandle(handle_);
      SetLastError(saved);
    }
    handle_ = handle;
  }
  // Closes now: true, or false with the reason in GetLastError (LastErrorText). An empty owner
  // gives true.
  bool Close() noexcept { return !IsOpen() || CloseHandle(Release()) != 0; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace zuv::platform
