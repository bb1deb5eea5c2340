// The volumes of removable drives that an image may be written over.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zuv::platform {

struct RemovableVolume {
  RemovableVolume() = default;
  RemovableVolume(std::string devicePath, std::uint64_t bytes, std::string volumeLabel = {},
                  std::string mountedAt = {})
      : device(std::move(devicePath)),
        size(bytes),
        label(std::move(volumeLabel)),
        mountPoint(std::move(mountedAt)) {
    if (!mountPoint.empty()) mountPoints.push_back(mountPoint);
  }

  std::string device;      // what a raw write opens: "/dev/sdb1", or a root such as "E:\"
  std::uint64_t size = 0;  // bytes
  std::string label;       // empty when it has none
  std::string mountPoint;  // where it is mounted, empty when it is not
  std::vector<std::string> mountPoints;  // every place it is mounted, mountPoint first
  std::string bus;                       // "usb", "sdio" (SD and MMC cards), or empty
  bool removable = false;                // its medium can be taken out of the drive
  std::string vendor;                    // the drive's maker and model, each empty when unknown
  std::string model;
  std::string serial;  // the reader's (or a stick's, or an SD card's own), empty when unknown
};

// Linux: each partition of a removable disk, or the disk itself when it has no partitions, read
// from `root`/sys/class/block and `root`/proc/self/mountinfo (`root` lets tests use fixture
// trees). Removable: sysfs says so, or the disk sits on a USB or MMC bus. Never listed: loop,
// ram, zram, optical, device-mapper and md devices, eMMC boot and rpmb areas, disks without
// media, and every volume of a disk that holds a mounted system file system.
// Windows: the drives the system calls removable; `root` is not used.
std::vector<RemovableVolume> ListRemovableVolumes(const std::string& root = "/");

}  // namespace zuv::platform
