// Which physical disks a volume lies on, and whether that makes it the system disk's.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace zuv::platform {

using DiskNumbers = std::set<unsigned long>;

// Whether a volume must be treated as one of the system disk's: it is the system's own volume
// (`sameVolume`), or shares a physical disk with it. Where the system can't name the disks of
// either (a floppy drive, or anything under Wine), only `sameVolume` counts: floppy drives are
// offered and written like cards, and no volume is known to share the system's disk.
bool CountsAsSystemDisk(bool sameVolume, const std::optional<DiskNumbers>& system,
                        const std::optional<DiskNumbers>& volume);

// Whether `device` is one of the volumes of a disk holding a mounted system file system.
// Windows: `device` is a volume ("\\.\E:", "E:\") on the physical disk of the Windows folder's
// volume (see CountsAsSystemDisk); anything that is not a drive letter counts as the system
// disk's.
bool IsOnSystemDisk(const std::string& device, const std::string& root = "/");

}  // namespace zuv::platform
