// Linux: what is refused before a volume is unmounted or written.
#pragma once

#include <cstdint>
#include <optional>

#include "ImageTarget.h"

namespace zuv::platform {

// The refusals that must come before a volume is unmounted, for the volume open on `fd` (kept
// open): DoesNotFit for an image longer than it, SourceOnTarget for a source on a file system of
// its disk (any partition, or a device stacked on one). For a regular file (a disk image written
// as a card), SourceOnTarget when it is one of the sources; nothing else.
std::optional<TargetOpening> RefuseBeforeWriting(int fd, const TargetRequest& request);
// The same for a volume known by its device number and size (as UDisks2 gives them), where the
// caller may not open the device itself.
std::optional<TargetOpening> RefuseBeforeWriting(std::uint64_t deviceNumber, std::uint64_t size,
                                                 const TargetRequest& request);

}  // namespace zuv::platform
