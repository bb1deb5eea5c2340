#include <windows.h>
// After windows.h:
#include <winioctl.h>

#include "EjectVolume.h"
#include "SystemError.h"
#include "VolumeNames.h"

namespace zuv::platform {

namespace {

// The volume's handle, closed when it goes.
class VolumeHandle {
 public:
  explicit VolumeHandle(const std::string& path)
      : handle_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {}
  ~VolumeHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  VolumeHandle(const VolumeHandle&) = delete;
  VolumeHandle& operator=(const VolumeHandle&) = delete;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Control(DWORD code, void* in = nullptr, DWORD inSize = 0) {
    DWORD returned = 0;
    return DeviceIoControl(handle_, code, in, inSize, nullptr, 0, &returned, nullptr) != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace

Result<bool> EjectVolume(const std::string& volume) {
  VolumeHandle handle(VolumePath(volume));
  if (!handle.IsOpen()) return Result<bool>::Error("couldn't open the card", LastErrorText());
  if (!handle.Control(FSCTL_LOCK_VOLUME) || !handle.Control(FSCTL_DISMOUNT_VOLUME)) {
    return Result<bool>::Error("couldn't dismount the card", LastErrorText());
  }
  PREVENT_MEDIA_REMOVAL allow{FALSE};
  handle.Control(IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow);
  if (!handle.Control(IOCTL_STORAGE_EJECT_MEDIA)) {
    return Result<bool>::Error("couldn't eject the card", LastErrorText());
  }
  return true;
}

}  // namespace zuv::platform
