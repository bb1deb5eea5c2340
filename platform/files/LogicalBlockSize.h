// Linux: the unit a read or write past the system's cache must come in.
#pragma once

#include <cstddef>

namespace zuv::platform {

// The logical block size of the block device open on `fd` (BLKSSZGET). 4096, the block of the
// usual file systems, for a regular file, for anything else, and for a device that won't say or
// names a size outside 512 bytes to 64 KiB.
std::size_t LogicalBlockSize(int fd);

}  // namespace zuv::platform
