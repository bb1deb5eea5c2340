/*
 * Looks for a disk the two sets share: a volume on disks {1, 2} counts when the system lies on {0,
 * 1}, and an empty set never matches.
 */
#include "platform/volumes/SystemDisk.h"

#include <algorithm>

namespace zuv::platform {

bool CountsAsSystemDisk(bool sameVolume, const std::optional<DiskNumbers>& system,
                        const std::optional<DiskNumbers>& volume) {
  if (sameVolume) return true;
  if (!system || !volume) return false;
  return std::any_of(volume->begin(), volume->end(),
                     [&](unsigned long disk) { return system->count(disk) > 0; });
}

}  // namespace zuv::platform
