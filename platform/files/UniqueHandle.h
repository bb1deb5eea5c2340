// The one owner of a Windows handle.
#pragma once

#include <windows.h>


#include "platform/files/UniqueResource.h"

namespace zuv::platform {

// Both the failure values the system hands out, INVALID_HANDLE_VALUE (CreateFile) and null
// (CreateEvent), count as empty.
struct HandleTraits {
  using Type = HANDLE;
  static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static bool IsOpen(HANDLE handle) noexcept {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr;
  }
  static void Discard(HANDLE handle) noexcept {
    const DWORD saved = GetLastError();  // the thread's last error is kept
    CloseHandle(handle);
    SetLastError(saved);
  }
  // True, or false with the reason in GetLastError (LastErrorText). Nothing open gives true.
  static bool CloseNow(HANDLE handle) noexcept {
    return !IsOpen(handle) || CloseHandle(handle) != 0;
  }
};

// Owns a handle and closes it when it goes; movable, not copyable.
// Close(): true, or false with the reason in GetLastError.
class UniqueHandle : public UniqueResource<HandleTraits> {
 public:
  using UniqueResource::UniqueResource;
};

}  // namespace zuv::platform
