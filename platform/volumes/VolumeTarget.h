// Writing an image raw over a removable drive's volume, from the volume's first byte on.
#pragma once

#include "image/ImageTarget.h"
#include "platform/volumes/VolumeCheck.h"

namespace zuv::platform {

class UniqueFd;

// Opens a volume for a raw write over it. Linux: a relative path is taken from the current
// folder; what the path opens is judged by its identity (CheckVolume: the system disk, a source
// on the volume's disk, the fit) before anything is unmounted; then every file system mounted
// from the volume is unmounted (failing, saying which, when one can't be) and the volume opened
// exclusively (MakeVolumeTarget). Windows: judged the same way, then opened, locked and
// dismounted. Commit syncs everything to the device. The mode must be UpdateInPlace: a volume
// is never created or shortened.
TargetOpening OpenVolumeTarget(const TargetRequest& request);

// What OpenVolumeTarget would refuse before it unmounts or locks anything, with nothing touched:
// Ok where it would go on to open the volume. Several cards are judged so before any is written.
Status JudgeVolumeTarget(const TargetRequest& request);

// Linux: the raw writer over a volume already open for writing on `fd` and already judged by
// CheckVolume (unmounted, ideally opened exclusively). Writes go past the cache in whole logical
// blocks (BLKSSZGET; 4096 for a file), the last partial block through the cache, then a sync on
// Commit; its capacity is the device's size (none for a file). A `request.rewrite` other than
// Full, on a volume open for reading too, compares it piece by piece and writes only what
// differs (MakeChangedOnlyTarget); a volume open for writing alone is written in full.
TargetOpening MakeVolumeTarget(UniqueFd fd, const TargetRequest& request);

}  // namespace zuv::platform
