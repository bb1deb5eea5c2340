// Whether this process has the rights that writing a drive's raw volume needs.
#pragma once

#include "image/Status.h"

namespace zuv::platform {

// Windows: Ok when the process runs elevated, as an administrator; else Denied, with no reason,
// or the failure to read the process's rights, with the system's. The front end asks before it
// touches a drive, so that a refused write changes nothing. POSIX: always Ok; the drive service or
// the device's permissions decide there.
Status CheckDriveWriteRights();

}  // namespace zuv::platform
