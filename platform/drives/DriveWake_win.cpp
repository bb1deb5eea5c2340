/*
 * Opens the timed wake, with no device events to listen for.
 */
#include "platform/drives/DriveWake.h"

namespace zuv::platform {

std::unique_ptr<DriveWake> DriveWake::Open() {
  return Timed();
}

}  // namespace zuv::platform
