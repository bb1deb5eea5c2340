#include <windows.h>

#include "platform/volumes/VolumeCheck.h"
#include "platform/volumes/WinDisks.h"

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
std::optional<std::string> VolumeName(const std::string& path) {
  char mountPoint[MAX_PATH + 1] = {};
  char name[MAX_PATH + 1] = {};
  if (!GetVolumePathNameA(path.c_str(), mountPoint, sizeof mountPoint) ||
      !GetVolumeNameForVolumeMountPointA(mountPoint, name, sizeof name)) {
    return std::nullopt;
  }
  return std::string(name);
}

// Whether the file open on `handle` is on the volume `letter` (by the volume's name `volume`,
// or by the drive letter of its path where there is none) or on another volume of its disks
// `target`.
bool IsOnVolume(HANDLE handle, char letter, const std::optional<DiskNumbers>& target,
                const std::optional<std::string>& volume) {
  const std::optional<std::string> path = PathOfFile(handle);
  if (!path) return false;
  if (volume && VolumeName(*path) == volume) return true;
  const std::optional<char> on =
      path->size() >= 2 ? VolumeLetter(path->substr(0, 2)) : std::nullopt;
  if (!on) return false;
  if (*on == letter) return true;
  const std::optional<DiskNumbers> disks = DisksOfVolume(*on);
  if (!target || !disks) return false;
  for (unsigned long disk : *disks) {
    if (target->count(disk)) return true;
  }
  return false;
}

// The first source on the volume `letter` or on another volume of its disks, or null.
const ImageSource* SourceOnVolume(const TargetRequest& request, char letter) {
  const std::optional<DiskNumbers> target = DisksOfVolume(letter);
  const std::optional<std::string> volume = VolumeName(std::string(1, letter) + ":\\");
  for (const ImageSource* source : request.sources) {
    const std::intptr_t native = source->NativeHandle();
    if (native != -1 && IsOnVolume(reinterpret_cast<HANDLE>(native), letter, target, volume)) {
      return source;
    }
  }
  return nullptr;
}

}  // namespace

Status CheckVolume(const VolumeIdentity& volume, const TargetRequest& request, const std::string&) {
  const char letter = static_cast<char>(volume.device);
  if (letter == 0 || IsOnSystemVolumeDisk(letter)) {
    return Status::Failure(ErrorKind::SystemDisk, "it is on the system disk");
  }
  return RefuseSourceOrLength(SourceOnVolume(request, letter), volume, request);
}

}  // namespace zuv::platform
