// The one owner of a Windows handle.
#pragma once

#include <windows.h>

#include "image/Status.h"
#include "platform/files/SystemError.h"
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
  // Ok, or the failure of the thread's last error. Nothing open gives Ok.
  static Status CloseNow(HANDLE handle) {
    if (!IsOpen(handle) || CloseHandle(handle) != 0) return Status::Ok();
    return LastErrorFailure();
  }
};

// Owns a handle and closes it when it goes; movable, not copyable.
// Close(): Ok, or the failure that CloseHandle gave.
class UniqueHandle : public UniqueResource<HandleTraits> {
 public:
  using UniqueResource::UniqueResource;
};

}  // namespace zuv::platform
