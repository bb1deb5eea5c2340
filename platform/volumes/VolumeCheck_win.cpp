#include <windows.h>

#include "VolumeCheck.h"
#include "WinDisks.h"

namespace zuv::platform {

namespace {

// The letter of the volume that holds the file open on `handle`, or 0.
char LetterOfFile(HANDLE handle) {
  char name[MAX_PATH + 8] = {};
  const DWORD length =
      GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof name) return 0;
  std::string path(name, length);
  if (path.compare(0, 4, "\\\\?\\") == 0) path.erase(0, 4);
  return path.size() >= 2 ? VolumeLetter(path.substr(0, 2)) : 0;
}

// Whether the file open on `handle` is on the volume `letter` (by its serial number, or by the
// drive letter of its path) or on another volume of its disks `target`.
bool IsOnVolume(HANDLE handle, char letter, const std::optional<DiskNumbers>& target,
                const std::optional<DWORD>& serial) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (serial && GetFileInformationByHandle(handle, &info) && info.dwVolumeSerialNumber == *serial) {
    return true;
  }
  const char on = LetterOfFile(handle);
  if (on == 0) return false;
  if (on == letter) return true;
  const std::optional<DiskNumbers> disks = DisksOfVolume(on);
  if (!target || !disks) return false;
  for (unsigned long disk : *disks) {
    if (target->count(disk)) return true;
  }
  return false;
}

// The first source on the volume `letter` or on another volume of its disks, or null.
const ImageSource* SourceOnVolume(const TargetRequest& request, char letter) {
  const std::optional<DiskNumbers> target = DisksOfVolume(letter);
  const std::string root = std::string(1, letter) + ":\\";
  std::optional<DWORD> serial;
  if (DWORD number = 0;
      GetVolumeInformationA(root.c_str(), nullptr, 0, &number, nullptr, nullptr, nullptr, 0)) {
    serial = number;
  }
  for (const ImageSource* source : request.sources) {
    const std::intptr_t native = source->NativeHandle();
    if (native != -1 && IsOnVolume(reinterpret_cast<HANDLE>(native), letter, target, serial)) {
      return source;
    }
  }
  return nullptr;
}

}  // namespace

VolumeVerdict CheckVolume(const VolumeIdentity& volume, const TargetRequest& request,
                          const std::string&) {
  const char letter = static_cast<char>(volume.device);
  if (letter == 0 || IsOnSystemVolumeDisk(letter)) {
    return VolumeVerdict::Refused(TargetRefusal::CouldNotOpen, "it is on the system disk");
  }
  return RefuseSourceOrLength(SourceOnVolume(request, letter), volume, request);
}

}  // namespace zuv::platform
