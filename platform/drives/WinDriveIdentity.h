// Windows: who made the drive that holds a volume.
#pragma once

#include "platform/drives/DeviceDescriptor.h"

namespace zuv::platform {

// The vendor, model and serial of the drive that holds the volume "\\.\X:", where the system
// gives them: its STORAGE_DEVICE_DESCRIPTOR, asked of its physical drive (found by the volume's
// device number) with no access rights. Nothing where either doesn't answer, as under Wine.
DriveIdentity IdentityOfVolume(char letter);

}  // namespace zuv::platform
