// Linux: which kernel uevents a drive list cares about.
#pragma once

#include <cstddef>

namespace zuv::platform {

// Whether a kernel uevent of `size` bytes ("ACTION@DEVPATH\0KEY=VALUE\0...", the last field's
// NUL perhaps missing) has the field SUBSYSTEM=block. Only whole fields count: a value that
// merely starts or ends so, or a field cut off at `size`, does not.
bool IsBlockEvent(const char* message, std::size_t size);

}  // namespace zuv::platform
