// Which physical disks a volume lies on, and whether that makes it the system disk's.
#pragma once

#include <cstdint>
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

// Linux: whether the block device `deviceNumber` (st_rdev, whatever the node's name) lies on a
// disk holding a mounted system file system, read from `root` (see SysfsBlockDevices). A device
// sysfs doesn't know is not on it.
bool IsOnSystemDisk(std::uint64_t deviceNumber, const std::string& root = "/");

}  // namespace zuv::platform
