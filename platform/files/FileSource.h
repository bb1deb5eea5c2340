// Sources on the local file system.
#pragma once

#include <string>

#include "image/ImageSource.h"

namespace zuv::platform {

// Opens `path` for reading and measures the open handle: refused, with the system's reason or
// "it is a folder" / "it is not a regular file", unless it is a regular file (links followed).
// A FIFO is refused without blocking. Reads go to the same handle, which the file and volume
// targets also take for a copy inside the kernel.
SourceOpening OpenFileSource(const std::string& path);

}  // namespace zuv::platform
