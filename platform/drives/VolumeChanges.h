// What differs between two drive lists.
#pragma once

#include <vector>

#include "platform/drives/RemovableDrives.h"

namespace zuv::platform {

// The volumes of `after` that `before` doesn't have (added), and those of `before` that `after`
// doesn't have (removed), each in its list's order. Volumes are the same when their device,
// size, label and mount points are: a volume whose label or mount points changed is removed
// and added again.
struct VolumeChanges {
  std::vector<RemovableVolume> added;
  std::vector<RemovableVolume> removed;

  bool Empty() const { return added.empty() && removed.empty(); }
};

VolumeChanges CompareVolumes(const std::vector<RemovableVolume>& before,
                             const std::vector<RemovableVolume>& after);

}  // namespace zuv::platform
