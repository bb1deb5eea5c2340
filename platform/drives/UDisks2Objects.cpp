#include "platform/drives/UDisks2Objects.h"

#include <algorithm>
#include <set>

namespace zuv::platform::udisks2 {

namespace {

const Value kNone;

// Whether the service's block object is one of the system disk's, by its device number (a node
// of another name can't hide it): the one the service gives, else that of the node `device`.
bool IsSystemBlock(const Interfaces& object, const std::string& device, const DeviceFacts& facts) {
  const std::uint64_t number = Get(object, kBlock, "DeviceNumber").number;
  if (number != 0) return facts.onSystemDisk(number);
  const std::optional<std::uint64_t> node = facts.blockNumberOf(device);
  return node && facts.onSystemDisk(*node);
}

// Removable, or on a bus that cards and sticks hang from; never an optical drive, whose discs
// are not written raw (the direct list leaves them out too).
bool IsRemovableDrive(const Interfaces& drive) {
  const std::vector<std::string>& media = Get(drive, kDrive, "MediaCompatibility").texts;
  if (Get(drive, kDrive, "Optical").flag ||
      std::any_of(media.begin(), media.end(),
                  [](const std::string& m) { return m.rfind("optical", 0) == 0; })) {
    return false;
  }
  const std::string& bus = Get(drive, kDrive, "ConnectionBus").text;
  return Get(drive, kDrive, "Removable").flag || Get(drive, kDrive, "MediaRemovable").flag ||
         bus == "usb" || bus == "sdio";
}

bool HasMedia(const Interfaces& drive, const Interfaces& block) {
  if (Get(block, kBlock, "Size").number == 0) return false;
  // A drive without removable media always has its medium.
  return !Get(drive, kDrive, "MediaRemovable").flag || Get(drive, kDrive, "MediaAvailable").flag;
}

// The volume that the block object at `path` offers, if it is one of a removable drive's with
// its medium in: a partition, or a whole disk without partitions (`partitioned` holds the
// disks that have some).
std::optional<RemovableVolume> OfferedVolume(const Objects& objects, const std::string& path,
                                             const std::set<std::string>& partitioned,
                                             const DeviceFacts& facts) {
  const Interfaces& object = objects.at(path);
  if (!Has(object, kBlock)) return std::nullopt;
  if (Get(object, kBlock, "HintSystem").flag || Get(object, kBlock, "HintIgnore").flag) {
    return std::nullopt;
  }
  auto drive = objects.find(Get(object, kBlock, "Drive").text);
  if (drive == objects.end() || !Has(drive->second, kDrive)) return std::nullopt;  // loop, ...
  const Interfaces& ofDrive = drive->second;
  if (!IsRemovableDrive(ofDrive) || !HasMedia(ofDrive, object)) return std::nullopt;
  if (!Has(object, kPartition) && partitioned.count(path) > 0) return std::nullopt;
  RemovableVolume volume;
  const std::string& preferred = Get(object, kBlock, "PreferredDevice").text;
  volume.device = preferred.empty() ? Get(object, kBlock, "Device").text : preferred;
  if (volume.device.empty() || IsSystemBlock(object, volume.device, facts)) return std::nullopt;
  volume.size = Get(object, kBlock, "Size").number;
  volume.label = Get(object, kBlock, "IdLabel").text;
  volume.mountPoints = Get(object, kFilesystem, "MountPoints").texts;
  if (!volume.mountPoints.empty()) volume.mountPoint = volume.mountPoints.front();
  volume.bus = Get(ofDrive, kDrive, "ConnectionBus").text;
  volume.removable =
      Get(ofDrive, kDrive, "MediaRemovable").flag || Get(ofDrive, kDrive, "Removable").flag;
  volume.vendor = Get(ofDrive, kDrive, "Vendor").text;
  volume.model = Get(ofDrive, kDrive, "Model").text;
  volume.serial = Get(ofDrive, kDrive, "Serial").text;
  return volume;
}

// The blocks of the disk that `block` is or belongs to, and those stacked on them.
std::vector<std::string> BlocksOfDisk(const Objects& objects, const std::string& block) {
  const std::string& table = Get(objects.at(block), kPartition, "Table").text;
  const std::string disk = table.empty() ? block : table;
  std::vector<std::string> blocks = {disk};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (const auto& [path, object] : objects) {
      if (std::find(blocks.begin(), blocks.end(), path) != blocks.end()) continue;
      if (Get(object, kPartition, "Table").text == blocks[i] ||
          Get(object, kBlock, "CryptoBackingDevice").text == blocks[i]) {
        blocks.push_back(path);
      }
    }
  }
  return blocks;
}

}  // namespace

const Value& Get(const Interfaces& object, const char* interface, const char* name) {
  auto found = object.find(interface);
  if (found == object.end()) return kNone;
  auto property = found->second.find(name);
  return property == found->second.end() ? kNone : property->second;
}

bool Has(const Interfaces& object, const char* interface) {
  return object.count(interface) > 0;
}

std::vector<RemovableVolume> RemovableVolumesOf(const Objects& objects, const DeviceFacts& facts) {
  std::set<std::string> partitioned;  // partition tables with a partition
  for (const auto& [path, object] : objects) {
    if (Has(object, kPartition)) partitioned.insert(Get(object, kPartition, "Table").text);
  }
  std::vector<RemovableVolume> volumes;
  for (const auto& entry : objects) {
    if (auto volume = OfferedVolume(objects, entry.first, partitioned, facts)) {
      volumes.push_back(std::move(*volume));
    }
  }
  std::sort(volumes.begin(), volumes.end(),
            [](const RemovableVolume& a, const RemovableVolume& b) { return a.device < b.device; });
  return volumes;
}

bool Names(const std::string& path, const Interfaces& object, const DeviceFacts& facts) {
  if (path.empty()) return false;  // not the block whose PreferredDevice the service left empty
  const std::string& device = Get(object, kBlock, "Device").text;
  if (path == device || path == Get(object, kBlock, "PreferredDevice").text) return true;
  const std::vector<std::string>& links = Get(object, kBlock, "Symlinks").texts;
  if (std::find(links.begin(), links.end(), path) != links.end()) return true;
  const std::optional<std::uint64_t> node = facts.blockNumberOf(path);
  return node && *node == Get(object, kBlock, "DeviceNumber").number;
}

Found Find(const Objects& objects, const std::string& device, const DeviceFacts& facts) {
  Found found;
  for (const auto& [path, object] : objects) {
    if (Has(object, kBlock) && Names(device, object, facts)) found.block = path;
  }
  if (found.block.empty()) return found;
  const Interfaces& block = objects.at(found.block);
  found.size = Get(block, kBlock, "Size").number;
  found.number = Get(block, kBlock, "DeviceNumber").number;
  for (const std::string& path : BlocksOfDisk(objects, found.block)) {
    // A partition's table may be missing from the tree: nothing to count for it.
    auto object = objects.find(path);
    if (object != objects.end()) {
      found.diskDevices.push_back(Get(object->second, kBlock, "DeviceNumber").number);
    }
  }
  for (const auto& [path, object] : objects) {
    const bool part = path == found.block || Get(object, kPartition, "Table").text == found.block;
    if (part && !Get(object, kFilesystem, "MountPoints").texts.empty()) {
      found.mounted.push_back(path);
    }
  }
  return found;
}

}  // namespace zuv::platform::udisks2
