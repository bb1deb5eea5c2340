// Linux: the block devices as sysfs shows them, known by device number, and where their file
// systems are mounted: what the drive list and every guard before a write read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zuv::platform {

// Read once from `root`/sys/class/block and `root`/proc/self/mountinfo (`root` lets tests use
// fixture trees). Devices are named as sysfs names them ("sdb", "sdb1", "dm-0").
class SysfsBlockDevices {
 public:
  explicit SysfsBlockDevices(const std::string& root = "/");

  // Every device, sorted by name.
  std::vector<std::string> Names() const;
  // The device with the number `device`; none when sysfs has none (a file, a vanished device).
  std::optional<std::string> NameOf(dev_t device) const;
  // The folder of `name` below sys/class/block (a link into sys/devices).
  std::filesystem::path Folder(const std::string& name) const;

  bool IsPartition(const std::string& name) const;
  // The disk a partition belongs to; a disk is its own.
  std::string DiskOf(const std::string& name) const;
  // The disks `name` lies on, following device-mapper and md devices down to what they stand on.
  std::vector<std::string> DisksUnder(const std::string& name) const;

  // Whether the disk holds a mounted system file system (/, /boot and below, /usr, /var, /home),
  // on one of its partitions or on a device stacked on it.
  bool IsSystemDisk(const std::string& disk) const;
  // Whether the device lies on a system disk; a device sysfs doesn't know does not.
  bool IsOnSystemDisk(dev_t device) const;

  // The device `volume` (a disk or one of its partitions), the disk that holds it, every
  // partition of that disk, and every device stacked on any of them; only `volume` itself when
  // sysfs doesn't know it.
  std::set<dev_t> DevicesOfDisk(dev_t volume) const;

  // Where the file systems of `name` are mounted, in mountinfo's order.
  std::vector<std::string> MountPoints(const std::string& name) const;
  // Its label from `root`/dev/disk/by-label, empty when it has none.
  std::string Label(const std::string& name) const;

 private:
  void AddWithHolders(const std::string& name, std::set<dev_t>& devices, int depth) const;
  void AddDisksUnder(const std::string& name, std::vector<std::string>& disks, int depth) const;

  std::filesystem::path root_;
  std::filesystem::path classBlock_;
  std::map<std::string, dev_t> numbers_;  // "sdb1" -> 8:17
  std::map<dev_t, std::string> names_;
  std::map<std::string, std::vector<std::string>> mounts_;
  std::set<std::string> systemDisks_;
};

// The size in bytes the kernel gives the block device `number` (`root`/sys/dev/block/MAJ:MIN/size);
// none where it has no such device.
std::optional<std::uint64_t> KernelSize(std::uint64_t number, const std::string& root = "/");

}  // namespace zuv::platform
