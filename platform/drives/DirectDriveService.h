// The drive service that reads the system's own drive list and writes the devices itself.
#pragma once

#include <memory>

#include "platform/drives/DriveService.h"

namespace zuv::platform {

// The drives from the system's own lists, written through the device itself.
std::unique_ptr<DriveService> MakeDirectDriveService();

}  // namespace zuv::platform
