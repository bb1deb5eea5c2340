/*
 * Opens a Windows volume for a raw write: checks that can refuse come first, then the lock and the
 * dismount, and last the handle goes to a WinTarget. Until that hand-over each failing path must
 * close the handle itself. The lock belongs to the handle, so the same handle has to stay open for
 * the whole write.
 */
#include <windows.h>
#include <winioctl.h>

#include "VolumeTarget.h"
#include "WinTarget.h"

namespace zuv::platform {

namespace {

// The first source whose file lives on the volume at `path` (\\.\E:), by volume serial number.
const ImageSource* SourceOnVolume(const std::string& path, const TargetRequest& request) {
  // The shortest device path with a letter, \\.\E:, has 6 characters. Other forms give no source,
  // and so no refusal.
  if (path.size() < 6 || path.compare(0, 4, "\\\\.\\") != 0) return nullptr;
  // GetVolumeInformationA wants a root with a trailing backslash: \\.\E: becomes E:\.
  const std::string root = path.substr(4) + "\\";
  DWORD serial = 0;
  // Fails where the volume has no file system Windows can read; no source file can be matched to
  // it then.
  if (!GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    return nullptr;
  }
  for (const ImageSource* source : request.sources) {
    const auto handle = reinterpret_cast<HANDLE>(source->NativeHandle());
    BY_HANDLE_FILE_INFORMATION info{};
    // A source whose NativeHandle is -1 has no file to ask about and is passed over.
    if (source->NativeHandle() != -1 && GetFileInformationByHandle(handle, &info) &&
        info.dwVolumeSerialNumber == serial) {
      return source;
    }
  }
  return nullptr;
}

}  // namespace

TargetOpening OpenVolumeTarget(const TargetRequest& request) {
  const std::string& path = request.path;
  const BuildMode mode = request.mode;
  if (mode != BuildMode::UpdateInPlace) return {nullptr, "a volume is only written in place"};
  HANDLE volume =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return {nullptr, LastErrorText()};
  DWORD returned = 0;
  // Refused before the volume is dismounted: a source on it, an image longer than it.
  if (const ImageSource* source = SourceOnVolume(path, request)) {
    CloseHandle(volume);
    return {nullptr, "it is on the drive being written", TargetRefusal::SourceOnTarget, source};
  }
  GET_LENGTH_INFORMATION size{};
  // An image exactly as long as the volume fits. If the length can't be read, this check is
  // skipped and the open goes on.
  if (DeviceIoControl(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &size, sizeof size, &returned,
                      nullptr) &&
      request.imageLength > static_cast<std::uint64_t>(size.Length.QuadPart)) {
    CloseHandle(volume);
    return {nullptr, {}, TargetRefusal::DoesNotFit};
  }
  // The file system must let go of the volume before it is written raw.
  if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) ||
      !DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    // The text is taken before CloseHandle, which may change the thread's last error.
    const std::string reason = LastErrorText();
    CloseHandle(volume);
    return {nullptr, reason};
  }
  // From here the target owns the handle and closes it, so no path below may do so.
  auto target = std::make_unique<WinTarget>(volume);
  GET_LENGTH_INFORMATION length{};
  if (DeviceIoControl(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                      &returned, nullptr)) {
    // Set only when the query succeeds; otherwise Capacity() stays empty, meaning unknown.
    target->SetCapacity(static_cast<std::uint64_t>(length.Length.QuadPart));
  }
  return {std::move(target), {}};
}

}  // namespace zuv::platform
