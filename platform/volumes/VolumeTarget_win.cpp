#include <windows.h>
#include <winioctl.h>

#include "RemovableDrives.h"
#include "SystemDisk.h"
#include "SystemError.h"
#include "VolumeTarget.h"
#include "WinDisks.h"
#include "WinTarget.h"

namespace zuv::platform {

namespace {

// The path of the file open on `handle` as its drive letter or mount folder names it
// ("C:\dir\file"), or nothing when the system gives none.
std::optional<std::string> PathOfFile(HANDLE handle) {
  char name[MAX_PATH + 8] = {};
  const DWORD length =
      GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof name) return std::nullopt;
  std::string path(name, length);
  if (path.compare(0, 4, "\\\\?\\") == 0) path.erase(0, 4);
  return path;
}

// The system's own name for the volume that holds `path`, "\\?\Volume{GUID}\", through the
// folder it is mounted at (a drive's root or a folder of another volume); nothing for a path on
// no such volume, as a network share. Two volumes never share it, as cloned cards share serials.
std::optional<std::string> VolumeIdentity(const std::string& path) {
  char mountPoint[MAX_PATH + 1] = {};
  char name[MAX_PATH + 1] = {};
  if (!GetVolumePathNameA(path.c_str(), mountPoint, sizeof mountPoint) ||
      !GetVolumeNameForVolumeMountPointA(mountPoint, name, sizeof name)) {
    return std::nullopt;
  }
  return std::string(name);
}

// The first source on the volume `letter` (by the volume's identity, or by the drive letter of
// its path where there is none) or on another volume of its disks, or null.
const ImageSource* SourceOnVolume(const TargetRequest& request, char letter) {
  const std::optional<DiskNumbers> target = DisksOfVolume(letter);
  const std::optional<std::string> volume = VolumeIdentity(std::string(1, letter) + ":\\");
  for (const ImageSource* source : request.sources) {
    const std::intptr_t native = source->NativeHandle();
    if (native == -1) continue;
    const std::optional<std::string> path = PathOfFile(reinterpret_cast<HANDLE>(native));
    if (!path) continue;
    if (volume && VolumeIdentity(*path) == volume) return source;
    const char on = path->size() >= 2 ? VolumeLetter(path->substr(0, 2)) : 0;
    if (on == 0) continue;
    if (on == letter) return source;
    const std::optional<DiskNumbers> disks = DisksOfVolume(on);
    if (!target || !disks) continue;
    for (unsigned long disk : *disks) {
      if (target->count(disk)) return source;
    }
  }
  return nullptr;
}

}  // namespace

TargetOpening OpenVolumeTarget(const TargetRequest& request) {
  if (request.mode != BuildMode::UpdateInPlace)
    return {nullptr, "a volume is only written in place"};
  const char letter = VolumeLetter(request.path);
  if (letter == 0) return {nullptr, "not a drive: name one as E:, E:\\ or \\\\.\\E:"};
  if (IsOnSystemDisk(request.path)) return {nullptr, "it is on the system disk"};
  const std::string path = std::string("\\\\.\\") + letter + ":";
  HANDLE volume =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return {nullptr, LastErrorText()};
  auto target = std::make_unique<WinTarget>(volume);  // closes the volume on every refusal

  // Everything that refuses the write comes before the file system is dismounted.
  if (const ImageSource* source = SourceOnVolume(request, letter)) {
    return TargetOpening::Refused(TargetRefusal::SourceOnTarget, "it is on the drive being written",
                                  source);
  }
  const std::optional<std::uint64_t> length = VolumeLength(volume);
  if (!length) return {nullptr, "the length of the volume can't be read"};
  if (request.imageLength > *length) return TargetOpening::Refused(TargetRefusal::DoesNotFit, {});

  DWORD returned = 0;
  if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) ||
      !DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    return {nullptr, LastErrorText()};
  }
  target->SetCapacity(*length);
  target->SetSectorSize(SectorSize(volume));
  return {std::move(target), {}};
}

}  // namespace zuv::platform
