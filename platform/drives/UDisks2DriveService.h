// The drive service over UDisks2 on the system bus.
#pragma once

#include <memory>

#include "platform/drives/DriveService.h"

namespace zuv::platform {

// The UDisks2 service on the system bus (DBUS_SYSTEM_BUS_ADDRESS, where set, names the bus);
// null when the bus library can't be loaded, when no such service answers there, or where there
// is none (Windows).
// Lists the block devices of drives that are Removable or MediaRemovable or hang from a usb or
// sdio bus, with their medium in: each partition, or the disk itself when it has none. Never a
// device hinted as system or ignore, an optical drive, one without a drive (loop, unlocked
// encrypted volumes) or one whose DeviceNumber is on the system disk, whatever its name.
// One connection serves the list and the openers, and the openers judge by the objects of the
// latest list (the first list takes those read when connecting, unless the watch saw news
// since): a `write` with its read-back looks at the service's objects once.
// The write opener refuses, before it unmounts anything, a device whose DeviceNumber the kernel
// doesn't know and what CheckVolume refuses, with the smaller of the service's Size and the
// kernel's size of that device; then it unmounts the volume's file systems (a disk's: its
// partitions' too) and opens it with OpenForRestore, polkit asking the user where the policy
// wants it; a descriptor that isn't that block device (fstat) is refused before a byte is
// written. A path the service doesn't know (a file, a device it doesn't manage) is opened
// directly, with the user's own rights. Once the service or its bus is gone (seen by a watch,
// or by a list), the direct service answers in its place.
std::unique_ptr<DriveService> ConnectUDisks2();

}  // namespace zuv::platform
