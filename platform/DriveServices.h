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
// Lists the block devices of drives that are Removable or MediaRemovable or hang from a usb or
// sdio bus, with their medium in: each partition, or the disk itself when it has none. Never a
// device hinted as system or ignore, an optical drive, one without a drive (loop, unlocked
// encrypted volumes) or a volume of the system disk. The write opener refuses a source on the
// disk and an image longer than the volume before it unmounts anything; then it unmounts the
// volume's file systems (a disk's: its partitions' too) and opens it with OpenForRestore, polkit
// asking the user where the policy wants it. A path the service doesn't know (a file, a device
// it doesn't manage) is opened directly, with the user's own rights.
std::unique_ptr<DriveService> ConnectUDisks2();

// Calls `changed` whenever `list` gives other volumes than before. On Linux the kernel's block
// uevents wake it at once; it also looks every two seconds, which is all it does where uevents
// can't be received. `changed` is called on the watch's own thread; the watch's destructor waits
// for a call under way to end.
std::unique_ptr<DriveService::Watch> WatchByRescan(
    std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed);

}  // namespace zuv::platform
