// News of drives that come and go, by looking at the list again.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/drives/DriveService.h"

namespace zuv::platform {

// Calls `changed` whenever `list` gives other volumes than before (CompareVolumes). It looks
// every two seconds, and at once when the system tells of a block device that came, went or
// changed (DriveWake). `changed` is called on the watch's own thread; the watch's destructor
// waits for a call under way to end. `list` is called once before this returns, for the
// volumes to compare with.
std::unique_ptr<DriveService::Watch> WatchByRescan(
    std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed);

}  // namespace zuv::platform
