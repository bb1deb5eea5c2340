/*
 * Compares two drive lists by searching one for each volume of the other, once in each direction,
 * so neither list needs sorting.
 */
#include "platform/drives/VolumeChanges.h"

#include <algorithm>

namespace zuv::platform {

namespace {

bool SameVolume(const RemovableVolume& a, const RemovableVolume& b) {
  return a.device == b.device && a.size == b.size && a.label == b.label &&
         a.mountPoints == b.mountPoints;
}

// The volumes of `from` that `in` doesn't have.
std::vector<RemovableVolume> Missing(const std::vector<RemovableVolume>& from,
                                     const std::vector<RemovableVolume>& in) {
  std::vector<RemovableVolume> missing;
  for (const RemovableVolume& volume : from) {
    // With `in` empty, none_of is true, so the whole of `from` counts as missing.
    if (std::none_of(in.begin(), in.end(),
                     [&](const RemovableVolume& other) { return SameVolume(volume, other); })) {
      missing.push_back(volume);
    }
  }
  return missing;
}

}  // namespace

VolumeChanges CompareVolumes(const std::vector<RemovableVolume>& before,
                             const std::vector<RemovableVolume>& after) {
  // The order follows the struct's fields, added first: before {A}, after {A, B} gives added {B}
  // and removed {}.
  return {Missing(after, before), Missing(before, after)};
}

}  // namespace zuv::platform
