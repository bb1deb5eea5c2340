#include <windows.h>
#include <winioctl.h>

#include "VolumeTarget.h"
#include "WinTarget.h"

namespace zuv::platform {

TargetOpening OpenVolumeTarget(const TargetRequest& request) {
  const std::string& path = request.path;
  const BuildMode mode = request.mode;
  if (mode != BuildMode::UpdateInPlace) return {nullptr, "a volume is only written in place"};
  HANDLE volume =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return {nullptr, LastErrorText()};
  DWORD returned = 0;
  // The file system must let go of the volume before it is written raw.
  if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) ||
      !DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    const std::string reason = LastErrorText();
    CloseHandle(volume);
    return {nullptr, reason};
  }
  auto target = std::make_unique<WinTarget>(volume);
  GET_LENGTH_INFORMATION length{};
  if (DeviceIoControl(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                      &returned, nullptr)) {
    target->SetCapacity(static_cast<std::uint64_t>(length.Length.QuadPart));
  }
  return {std::move(target), {}};
}

}  // namespace zuv::platform
