/*
 * Works out which disks, partitions and stacked devices belong together, and which disks the
 * running system stands on. The constructor fills the name and number maps first, then attaches
 * mounts by device number, then marks the disks below system mount points; each step needs what
 * the one before stored. DisksUnder goes down through the "slaves" folders, AddWithHolders up
 * through "holders". Those folders, the partition marks and the labels are read at each call,
 * while numbers, mounts and system disks stay as they were at construction.
 */
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>

#include "platform/files/FolderEntries.h"
#include "platform/volumes/MountTable.h"
#include "platform/volumes/SysfsBlockDevices.h"
#include "platform/volumes/SystemDisk.h"

namespace zuv::platform {

namespace fs = std::filesystem;

namespace {

// Bounds the recursion through slaves and holders, so that it ends even if the links form a loop.
constexpr int kDeepestStack = 16;

// The device number in a sysfs "dev" file ("8:17"), if it has one.
std::optional<dev_t> ReadDev(const fs::path& folder) {
  std::ifstream in(folder / "dev");
  unsigned major = 0, minor = 0;
  char colon = 0;
  if (!(in >> major >> colon >> minor) || colon != ':') return std::nullopt;
  return makedev(major, minor);
}

// mountinfo's "major:minor" field, if it is one.
std::optional<dev_t> ParseDev(const std::string& field) {
  unsigned major = 0, minor = 0;
  char colon = 0;
  char rest = 0;
  // The fourth conversion catches trailing characters: "8:17" converts three fields and passes,
  // "8:17x" converts four and is refused.
  if (std::sscanf(field.c_str(), "%u%c%u%c", &major, &colon, &minor, &rest) != 3 || colon != ':') {
    return std::nullopt;
  }
  return makedev(major, minor);
}

// Below /boot any mount counts, so "/boot/efi" matches while "/bootstrap" doesn't; the others must
// match exactly, so "/usr/local" doesn't.
bool IsSystemMountPoint(const std::string& mountPoint) {
  for (const char* system : {"/", "/boot", "/usr", "/var", "/home"}) {
    if (mountPoint == system) return true;
  }
  return mountPoint.compare(0, 6, "/boot/") == 0;
}

// The names of the entries of `folder`; none when it is missing.
std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& entry : FolderEntries(folder)) names.push_back(entry.filename().string());
  return names;
}

}  // namespace

SysfsBlockDevices::SysfsBlockDevices(const std::string& root)
    : root_(root), classBlock_(root_ / "sys/class/block") {
  for (const std::string& name : EntriesOf(classBlock_)) {
    const std::optional<dev_t> dev = ReadDev(classBlock_ / name);
    if (!dev) continue;
    numbers_[name] = *dev;
    names_[*dev] = name;
  }
  for (const Mount& mount : ReadMountTable(root_ / "proc/self/mountinfo")) {
    const std::optional<dev_t> dev = ParseDev(mount.dev);
    if (!dev) continue;
    const auto device = names_.find(*dev);
    // Mounts whose number isn't in sysfs, such as proc, belong to no block device and are dropped.
    if (device != names_.end()) mounts_[device->second].push_back(mount.point);
  }
  for (const auto& [name, points] : mounts_) {
    if (std::any_of(points.begin(), points.end(), IsSystemMountPoint)) {
      // If / is mounted from dm-0 and dm-0 stands on sda2, this marks sda.
      for (const std::string& disk : DisksUnder(name)) systemDisks_.insert(disk);
    }
  }
}

std::vector<std::string> SysfsBlockDevices::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, dev] : numbers_) names.push_back(name);
  return names;
}

std::optional<std::string> SysfsBlockDevices::NameOf(dev_t device) const {
  const auto found = names_.find(device);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

fs::path SysfsBlockDevices::Folder(const std::string& name) const {
  return classBlock_ / name;
}

bool SysfsBlockDevices::IsPartition(const std::string& name) const {
  return PathExists(Folder(name) / "partition");
}

std::string SysfsBlockDevices::DiskOf(const std::string& name) const {
  if (!IsPartition(name)) return name;
  std::error_code error;
  // The class entry is a link, and a partition's real folder lies inside its disk's:
  // .../block/sdb/sdb1 gives "sdb". If the link can't be resolved, the partition's own name is
  // returned.
  const fs::path real = fs::canonical(Folder(name), error);
  return error ? name : real.parent_path().filename().string();
}

std::vector<std::string> SysfsBlockDevices::DisksUnder(const std::string& name) const {
  std::vector<std::string> disks;
  AddDisksUnder(name, disks, 0);
  return disks;
}

// A device without slaves is the bottom of the stack and is turned into its disk. The same disk is
// added twice when two slaves lie on it, so callers must accept duplicates.
void SysfsBlockDevices::AddDisksUnder(const std::string& name, std::vector<std::string>& disks,
                                      int depth) const {
  const std::vector<std::string> slaves = EntriesOf(Folder(name) / "slaves");
  if (slaves.empty()) {
    disks.push_back(DiskOf(name));
    return;
  }
  if (depth > kDeepestStack) return;
  for (const std::string& slave : slaves) AddDisksUnder(slave, disks, depth + 1);
}

bool SysfsBlockDevices::IsSystemDisk(const std::string& disk) const {
  return systemDisks_.count(disk) > 0;
}

bool SysfsBlockDevices::IsOnSystemDisk(dev_t device) const {
  const std::optional<std::string> name = NameOf(device);
  if (!name) return false;
  const std::vector<std::string> disks = DisksUnder(*name);
  return std::any_of(disks.begin(), disks.end(),
                     [&](const std::string& disk) { return IsSystemDisk(disk); });
}

std::set<dev_t> SysfsBlockDevices::DevicesOfDisk(dev_t volume) const {
  // Put in before the lookup, so the result holds the volume even when sysfs doesn't know it.
  std::set<dev_t> devices{volume};
  const std::optional<std::string> name = NameOf(volume);
  if (!name) return devices;
  const std::string disk = DiskOf(*name);
  AddWithHolders(disk, devices, 0);
  for (const std::string& child : EntriesOf(Folder(disk))) {
    // A disk's folder also holds entries that are no devices, such as "queue"; only known
    // partitions are followed.
    if (numbers_.count(child) && IsPartition(child)) AddWithHolders(child, devices, 0);
  }
  return devices;
}

void SysfsBlockDevices::AddWithHolders(const std::string& name, std::set<dev_t>& devices,
                                       int depth) const {
  const auto number = numbers_.find(name);
  if (depth > kDeepestStack || number == numbers_.end()) return;
  // A device already in the set ends the walk below the top level, as when one stacked device
  // holds two partitions. At depth 0 the walk goes on, because DevicesOfDisk has already put the
  // volume itself in and its holders must still be found.
  if (!devices.insert(number->second).second && depth > 0) return;
  for (const std::string& holder : EntriesOf(Folder(name) / "holders")) {
    AddWithHolders(holder, devices, depth + 1);
  }
}

std::vector<std::string> SysfsBlockDevices::MountPoints(const std::string& name) const {
  const auto found = mounts_.find(name);
  return found == mounts_.end() ? std::vector<std::string>{} : found->second;
}

std::string SysfsBlockDevices::Label(const std::string& name) const {
  std::error_code error;
  for (const fs::path& link : FolderEntries(root_ / "dev/disk/by-label")) {
    // Compares the last part of the link's target: "../../sdb1" matches "sdb1". A link that can't
    // be read gives an empty path, which matches no device name.
    if (fs::read_symlink(link, error).filename() == name) {
      return UnescapePath(link.filename().string());
    }
  }
  return "";
}

// Device 8:17 is looked up as sys/dev/block/8:17/size; a count of 2048 there gives 1048576 bytes.
std::optional<std::uint64_t> KernelSize(std::uint64_t number, const std::string& root) {
  constexpr std::uint64_t kSysfsSectorSize = 512;  // sysfs counts in these, whatever the device
  const auto device = static_cast<dev_t>(number);
  std::ifstream in(fs::path(root) / "sys/dev/block" /
                   (std::to_string(major(device)) + ":" + std::to_string(minor(device))) / "size");
  std::uint64_t sectors = 0;
  if (!(in >> sectors)) return std::nullopt;
  return sectors * kSysfsSectorSize;
}

// Builds a new snapshot for each call, so the answer reflects the mounts of that moment.
bool IsOnSystemDisk(std::uint64_t deviceNumber, const std::string& root) {
  return SysfsBlockDevices(root).IsOnSystemDisk(static_cast<dev_t>(deviceNumber));
}

}  // namespace zuv::platform
