// The UDisks2 service's objects as one tree, and what a drive list and the openers read from
// it: which block objects are cards to offer, and what a device the user names stands for.
// Pure code: the tree comes from the bus (UDisks2Messages.h) or from a test, and what only the
// machine knows (the system disk, a node's device number) is asked through DeviceFacts.
//
// The tree:
//   objects    = { object path -> interfaces }
//   interfaces = { interface name ("org.freedesktop.UDisks2.Block", ...) -> properties }
//   properties = { property name -> Value }
// A block object (kBlock) names its drive object by "Drive" ("/" for none: a loop device, an
// unlocked encrypted volume); a partition (kPartition) names its disk's block object by "Table";
// a block holding a file system (kFilesystem) lists its "MountPoints".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives/RemovableDrives.h"

namespace zuv::platform::udisks2 {

inline constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
inline constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
inline constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
inline constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";

// One property value, whichever of its fields the D-Bus type fills.
struct Value {
  std::string text;                // s, o, g, ay (up to its NUL)
  std::vector<std::string> texts;  // as, ao, aay
  std::uint64_t number = 0;        // integer types
  bool flag = false;               // b
};
using Properties = std::map<std::string, Value>;
using Interfaces = std::map<std::string, Properties>;
using Objects = std::map<std::string, Interfaces>;

// The property, or an empty Value where the object lacks the interface or the property.
const Value& Get(const Interfaces& object, const char* interface, const char* name);
bool Has(const Interfaces& object, const char* interface);

// What the tree can't tell by itself.
struct DeviceFacts {
  // Whether the block device of this number lies on the system disk.
  std::function<bool(std::uint64_t number)> onSystemDisk;
  // The device number of the block device node at `path`, if it is one.
  std::function<std::optional<std::uint64_t>(const std::string& path)> blockNumberOf;
};

// The volumes of the removable drives with their medium in, by device: each partition, or the
// disk itself when it has none. Never a block hinted as system or ignore, one of an optical
// drive or of none (loop, unlocked encrypted volumes), or one on the system disk by its
// DeviceNumber (else by the number of its device node).
std::vector<RemovableVolume> RemovableVolumesOf(const Objects& objects, const DeviceFacts& facts);

// Whether `path` (a device path, perhaps a link, or relative to the current folder) names the
// block object `object`: by its Device, PreferredDevice or Symlinks, else by the number of the
// node at `path`. An empty path names none.
bool Names(const std::string& path, const Interfaces& object, const DeviceFacts& facts);

// The block object of a device, the file systems to unmount before writing it (its own and,
// for a whole disk, those of its partitions), its size and number, and the device numbers of
// every volume of its disk (with what is stacked on them, such as an unlocked encrypted volume).
struct Found {
  std::string block;  // empty when the service doesn't know the device
  std::vector<std::string> mounted;
  std::uint64_t size = 0;
  std::uint64_t number = 0;
  std::vector<std::uint64_t> diskDevices;
};

// The block object that `device` names (the last of several, by object path).
Found Find(const Objects& objects, const std::string& device, const DeviceFacts& facts);

}  // namespace zuv::platform::udisks2
