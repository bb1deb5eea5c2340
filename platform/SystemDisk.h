// Which physical disks a volume lies on, and whether that makes it the system disk's.
#pragma once

#include <optional>
#include <set>

namespace zuv::platform {

using DiskNumbers = std::set<unsigned long>;

// Whether a volume must be treated as one of the system disk's: it is the system's own volume
// (`sameVolume`), or shares a disk with it. Where the system disk's place is known but the
// volume's is not, the volume may be anywhere and is treated as the system disk's; where neither
// is known (the system can't say, as under Wine), only `sameVolume` counts.
bool CountsAsSystemDisk(bool sameVolume, const std::optional<DiskNumbers>& system,
                        const std::optional<DiskNumbers>& volume);

}  // namespace zuv::platform
