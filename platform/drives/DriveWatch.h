// News of drives that come and go, by looking at the list again.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "DriveService.h"

namespace zuv::platform {

// Calls `changed` whenever `list` gives other volumes than before. On Linux the kernel's block
// uevents wake it at once; it also looks every two seconds, which is all it does where uevents
// can't be received. `changed` is called on the watch's own thread; the watch's destructor waits
// for a call under way to end.
std::unique_ptr<DriveService::Watch> WatchByRescan(
    std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed);

}  // namespace zuv::platform
