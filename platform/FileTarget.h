// Image targets on the local file system.
#pragma once

#include <string>

#include "ImageTarget.h"

namespace zuv::platform {

// Create mode: a regular file (or none) at `path` is replaced atomically: the image goes to a
// temporary file in the same folder, which Commit syncs and renames over it. A link is followed
// and the file it names is replaced, keeping its permissions. Anything else that exists at
// `path` (a device, a FIFO) is opened for writing directly.
// Update-in-place mode: `path` must exist; it is opened for reading and writing, neither created
// nor shortened. A block device reports its size as the capacity.
// Commit syncs the data to the device before it reports success.
TargetOpening OpenFileTarget(const TargetRequest& request);

}  // namespace zuv::platform
