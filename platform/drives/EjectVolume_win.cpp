/*
 * Locks, dismounts and ejects a volume through one handle, sending each step with Control. The
 * lock belongs to that handle, so it has to stay open until the eject is done.
 */
#include <windows.h>
// After windows.h:
#include <winioctl.h>

#include "platform/drives/EjectVolume.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::platform {

namespace {

// Sends `code` to `volume`; false with the reason in GetLastError (LastErrorText).
bool Control(HANDLE volume, DWORD code, void* in = nullptr, DWORD inSize = 0) {
  // Required by DeviceIoControl when no OVERLAPPED is given, though the count isn't used.
  DWORD returned = 0;
  return DeviceIoControl(volume, code, in, inSize, nullptr, 0, &returned, nullptr) != 0;
}

}  // namespace

Result<bool> EjectVolume(const std::string& volume) {
  const UniqueHandle handle(CreateFileA(VolumePath(volume).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
  if (!handle) return Result<bool>::Error("couldn't open the card", LastErrorText());
  // The dismount is tried only once the lock is held; a volume with files open elsewhere refuses
  // the lock and stays mounted.
  if (!Control(handle.Get(), FSCTL_LOCK_VOLUME) || !Control(handle.Get(), FSCTL_DISMOUNT_VOLUME)) {
    return Result<bool>::Error("couldn't dismount the card", LastErrorText());
  }
  // FALSE lifts a ban on removing the medium. The result is ignored, as the eject below decides
  // whether the whole succeeded.
  PREVENT_MEDIA_REMOVAL allow{FALSE};
  Control(handle.Get(), IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow);
  if (!Control(handle.Get(), IOCTL_STORAGE_EJECT_MEDIA)) {
    return Result<bool>::Error("couldn't eject the card", LastErrorText());
  }
  return true;
}

}  // namespace zuv::platform
