/*
 * Answers Ok without asking the system, so callers need no platform branch.
 */
#include "platform/volumes/DriveRights.h"

namespace zuv::platform {

Status CheckDriveWriteRights() {
  return Status::Ok();
}

}  // namespace zuv::platform
