/*
 * Asks Windows about volumes: the letter in a path, the disks beneath a letter, and the length and
 * sector size behind an open handle, which is borrowed and not closed. The letter functions build
 * on one another: the Windows folder's path goes through the same parser as a user's path, and the
 * system disk test compares the disks of both letters. A failed query gives an empty optional, a
 * fallback value or the cautious answer.
 */
#include "platform/volumes/WinDisks.h"
// After windows.h, which WinDisks.h brings:
#include <winioctl.h>

#include <vector>

#include "platform/files/UniqueHandle.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::platform {

std::optional<char> VolumeLetter(const std::string& volumePath) {
  const Result<std::string> volume = ResolveVolumeName(volumePath, VolumeStyle::DriveLetter);
  if (!volume) return std::nullopt;
  // In \\.\E: the indexes 0 to 3 are the prefix, so 4 is the letter.
  return (*volume)[4];
}

std::optional<char> SystemVolumeLetter() {
  char folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryA(folder, sizeof folder);
  // A length at or above the buffer's size means the path didn't fit. From C:\Windows the first
  // two characters, C:, are all VolumeLetter needs.
  if (length == 0 || length >= sizeof folder) return std::nullopt;
  return VolumeLetter(std::string(folder, 2));
}

std::optional<DiskNumbers> DisksOfVolume(char letter) {
  const std::string path = std::string("\\\\.\\") + letter + ":";
  // No access is asked for: the question needs none, and nothing is read or written.
  const UniqueHandle volume(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume) return std::nullopt;
  // VOLUME_DISK_EXTENTS already has room for one extent, so 31 more make 32, the bound of the loop
  // below. A volume with more extents fails the call and gives none.
  std::vector<std::uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT));
  DWORD returned = 0;
  const BOOL answered =
      DeviceIoControl(volume.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                      static_cast<DWORD>(buffer.size()), &returned, nullptr);
  const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
  if (!answered || extents->NumberOfDiskExtents == 0) return std::nullopt;
  DiskNumbers disks;
  for (DWORD i = 0; i < extents->NumberOfDiskExtents && i < 32; ++i) {
    disks.insert(extents->Extents[i].DiskNumber);
  }
  return disks;
}

bool IsOnSystemVolumeDisk(char letter) {
  const std::optional<char> system = SystemVolumeLetter();
  if (!system) return true;  // without the system's place, nothing is known to be apart
  // The letters are compared as they stand, so letter must be upper-case, as VolumeLetter gives
  // it.
  return CountsAsSystemDisk(letter == *system, DisksOfVolume(*system), DisksOfVolume(letter));
}

std::optional<std::uint64_t> VolumeLength(HANDLE volume) {
  DWORD returned = 0;
  GET_LENGTH_INFORMATION length{};
  // A length of zero counts as no answer and leads on to the geometry query.
  if (DeviceIoControl(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                      &returned, nullptr) &&
      length.Length.QuadPart > 0) {
    return static_cast<std::uint64_t>(length.Length.QuadPart);
  }
  DISK_GEOMETRY_EX geometry{};
  if (DeviceIoControl(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry,
                      sizeof geometry, &returned, nullptr) &&
      geometry.DiskSize.QuadPart > 0) {
    return static_cast<std::uint64_t>(geometry.DiskSize.QuadPart);
  }
  return std::nullopt;
}

std::uint32_t SectorSize(HANDLE volume) {
  DISK_GEOMETRY geometry{};
  DWORD returned = 0;
  // A reported size below 512, zero included, also gives 512, so the result is at least that.
  if (DeviceIoControl(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry,
                      &returned, nullptr) &&
      geometry.BytesPerSector >= 512) {
    return geometry.BytesPerSector;
  }
  return 512;
}

}  // namespace zuv::platform
