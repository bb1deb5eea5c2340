// Writing an image raw over a removable drive's volume, from the volume's first byte on.
#pragma once

#include "ImageTarget.h"

namespace zuv::platform {

// Opens a volume for a raw write over it. Linux: a relative path is taken from the current
// folder; refuses any volume of a disk that holds a mounted system file system; then, before
// anything is unmounted, an image longer than the volume and a source on any file system of the
// volume's disk (RefuseBeforeWriting); unmounts every file system mounted from the volume (and
// fails, saying which, when one can't be); opens it exclusively (MakeVolumeTarget). Windows:
// opens, locks and dismounts the volume. Commit syncs everything to the device. The mode must
// be UpdateInPlace: a volume is never created or shortened.
TargetOpening OpenVolumeTarget(const TargetRequest& request);

// Linux: the raw writer over a volume already open for writing on `fd` (unmounted, ideally opened
// exclusively), which it takes over, closing it also when it refuses (as RefuseBeforeWriting
// does). Writes go past the cache in whole logical blocks (BLKSSZGET; 4096 for a file), the last
// partial block through the cache, then a sync on Commit. A `request.rewrite` other than Full, on a
// volume open for reading too, compares it piece by piece and writes only what differs
// (MakeChangedOnlyTarget); a volume open for writing alone is written in full.
TargetOpening MakeVolumeTarget(int fd, const TargetRequest& request);

}  // namespace zuv::platform
