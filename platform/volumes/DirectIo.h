// Linux: reading and writing a volume past the system's cache.
#pragma once

namespace zuv::platform {

// Turns direct reads and writes on `fd` on or off (O_DIRECT); false when the system refuses,
// as file systems that don't read or write directly do.
bool SetDirect(int fd, bool on);

// Writes back and drops the cached pages of `fd`, so that the next reads come from the device.
void DropCache(int fd);

}  // namespace zuv::platform
