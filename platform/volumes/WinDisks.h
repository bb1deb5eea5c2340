// Windows: volumes by drive letter, the disks under them, their lengths.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/volumes/SystemDisk.h"

namespace zuv::platform {

// The upper-case letter of "\\.\X:" (or "X:", "X:\"); none for any other path.
std::optional<char> VolumeLetter(const std::string& volumePath);

// The letter of the volume that holds the Windows folder; none when the system doesn't say.
std::optional<char> SystemVolumeLetter();

// The disks the volume "\\.\X:" lies on (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS); none when the
// system can't say.
std::optional<DiskNumbers> DisksOfVolume(char letter);

// Whether the volume "\\.\X:" is the Windows folder's or on its physical disk.
bool IsOnSystemVolumeDisk(char letter);

// The length in bytes of the open volume or disk: IOCTL_DISK_GET_LENGTH_INFO, else the disk
// size of IOCTL_DISK_GET_DRIVE_GEOMETRY_EX; none when neither answers.
std::optional<std::uint64_t> VolumeLength(HANDLE volume);

// The logical sector size of the open volume or disk (IOCTL_DISK_GET_DRIVE_GEOMETRY); 512 when
// it can't be read.
std::uint32_t SectorSize(HANDLE volume);

}  // namespace zuv::platform
