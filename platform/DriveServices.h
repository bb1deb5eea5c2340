// The drive services behind ConnectDriveService, for it and for the tests that reach them one
// by one.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "DriveService.h"

namespace zuv::platform {

// The drives from the system's own lists, written through the device itself.
std::unique_ptr<DriveService> MakeDirectDriveService();

// The UDisks2 service on the system bus (DBUS_SYSTEM_BUS_ADDRESS, where set, names the bus);
// null when no such service answers there, or where there is none (Windows).
std::unique_ptr<DriveService> ConnectUDisks2();

// Calls `changed` whenever `list` gives other volumes than before. On Linux the kernel's block
// uevents wake it at once; it also looks every two seconds, which is all it does where uevents
// can't be received. `changed` is called on the watch's own thread; the watch's destructor waits
// for a call under way to end.
std::unique_ptr<DriveService::Watch> WatchByRescan(
    std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed);

}  // namespace zuv::platform
