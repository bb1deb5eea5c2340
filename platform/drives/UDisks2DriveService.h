// The drive service over UDisks2 on the system bus.
#pragma once

#include <memory>

#include "DriveService.h"

namespace zuv::platform {

// The UDisks2 service on the system bus (DBUS_SYSTEM_BUS_ADDRESS, where set, names the bus);
// null when no such service answers there, or where there is none (Windows).
// Lists the block devices of drives that are Removable or MediaRemovable or hang from a usb or
// sdio bus, with their medium in: each partition, or the disk itself when it has none. Never a
// device hinted as system or ignore, an optical drive, one without a drive (loop, unlocked
// encrypted volumes) or a volume of the system disk. The write opener refuses a source on the
// disk and an image longer than the volume before it unmounts anything; then it unmounts the
// volume's file systems (a disk's: its partitions' too) and opens it with OpenForRestore, polkit
// asking the user where the policy wants it. A path the service doesn't know (a file, a device
// it doesn't manage) is opened directly, with the user's own rights.
std::unique_ptr<DriveService> ConnectUDisks2();

}  // namespace zuv::platform
