// The UDisks2 service's signals as news of the drives: a watch on a connection of its own.
#pragma once

#include <functional>
#include <memory>

#include "image/Status.h"
#include "platform/drives/DriveService.h"
#include "platform/drives/UDisks2Connection.h"

namespace zuv::platform::udisks2 {

// Follows the service's signals (objects added or removed, properties changed) on its own
// thread, marking `shared`'s snapshot outdated and calling `changed` after each batch. When the
// bus goes, the service leaves it or a match rule is refused (subscribed before this returns,
// so that no news after it is missed), it marks `shared` lost, calls `stopped` (where given)
// with the reason, and hands over to the direct service's watch, which calls `changed` from
// then on. Stops when the returned watch goes.
std::unique_ptr<DriveService::Watch> WatchSignals(std::shared_ptr<Shared> shared,
                                                  std::function<void()> changed,
                                                  std::function<void(const Status&)> stopped);

}  // namespace zuv::platform::udisks2
