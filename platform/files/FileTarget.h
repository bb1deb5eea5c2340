// Image targets on the local file system.
#pragma once

#include <string>

#include "image/ImageTarget.h"

namespace zuv::platform {

// Create mode: a regular file (or none) at `path` is replaced atomically, through AtomicFile: the
// image goes to an unnamed temporary file in the same folder, which Commit syncs, links in under
// a short name and renames over it; where the file system has no unnamed files, to a named one
// that SIGINT, SIGTERM and SIGHUP remove. A link is followed and the file it names is replaced,
// keeping its owner, group and mode. A file the user may not write is refused ("Permission
// denied"), and so is one in a folder the user can't write (FolderNotWritable). A character device
// or a FIFO is opened for writing directly. Update-in-place mode: `path` must exist; it is opened
// for reading and writing, neither created nor shortened; one of the request's sources (the same
// file) is refused (SourceOnTarget). Both modes refuse a block device: drives are written through
// OpenVolumeTarget. Commit syncs the data to the device before it reports success.
TargetOpening OpenFileTarget(const TargetRequest& request);

// POSIX: as OpenFileTarget, with the named temporary file that a file system without unnamed files
// gets.
TargetOpening OpenFileTargetWithNamedTemp(const TargetRequest& request);

}  // namespace zuv::platform
