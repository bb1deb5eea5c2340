#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "MountTable.h"
#include "RemovableDrives.h"
#include "SystemDisk.h"

namespace zuv::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSysfsSectorSize = 512;

std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A sysfs text such as a drive's vendor, without the blanks that pad it.
std::string ReadTrimmed(const fs::path& path) {
  const std::string line = ReadLine(path);
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A sysfs number, 0 when the file is missing or holds something else.
std::uint64_t ReadNumber(const fs::path& path) {
  const std::string line = ReadLine(path);
  if (line.empty() ||
      !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return std::stoull(line);
}

bool IsSystemMountPoint(const std::string& mountPoint) {
  for (const char* system : {"/", "/boot", "/usr", "/var", "/home"}) {
    if (mountPoint == system) return true;
  }
  return StartsWith(mountPoint, "/boot/");
}

class BlockDevices {
 public:
  explicit BlockDevices(const fs::path& root) : root_(root), classBlock_(root / "sys/class/block") {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(classBlock_, error)) {
      const std::string name = entry.path().filename().string();
      byDev_[ReadLine(entry.path() / "dev")] = name;
    }
    for (const Mount& mount : ReadMountTable(root / "proc/self/mountinfo")) {
      auto device = byDev_.find(mount.dev);
      if (device != byDev_.end()) mounts_[device->second].push_back(mount.point);
    }
    for (const auto& [name, points] : mounts_) {
      if (std::any_of(points.begin(), points.end(), IsSystemMountPoint)) {
        for (const std::string& disk : DisksUnder(name, 0)) systemDisks_.insert(disk);
      }
    }
  }

  bool IsSystemDisk(const std::string& disk) const { return systemDisks_.count(disk) > 0; }
  bool IsPartition(const std::string& name) const {
    return fs::exists(classBlock_ / name / "partition");
  }
  // The disk a partition belongs to; a disk is its own.
  std::string DiskOf(const std::string& name) const {
    if (!IsPartition(name)) return name;
    std::error_code error;
    const fs::path real = fs::canonical(classBlock_ / name, error);
    return error ? name : real.parent_path().filename().string();
  }
  // The disks that hold `name`, following device-mapper and md devices to what they stand on.
  std::vector<std::string> DisksUnder(const std::string& name, int depth) const {
    std::vector<std::string> disks;
    std::error_code error;
    bool stacked = false;
    for (const auto& slave : fs::directory_iterator(classBlock_ / name / "slaves", error)) {
      stacked = true;
      if (depth > 8) break;
      for (const std::string& disk : DisksUnder(slave.path().filename().string(), depth + 1)) {
        disks.push_back(disk);
      }
    }
    if (!stacked) disks.push_back(DiskOf(name));
    return disks;
  }
  std::vector<std::string> MountPoints(const std::string& name) const {
    auto found = mounts_.find(name);
    return found == mounts_.end() ? std::vector<std::string>{} : found->second;
  }
  std::string Label(const std::string& name) const {
    std::error_code error;
    for (const auto& link : fs::directory_iterator(root_ / "dev/disk/by-label", error)) {
      if (fs::read_symlink(link.path(), error).filename() == name) {
        return UnescapePath(link.path().filename().string());
      }
    }
    return "";
  }
  const fs::path& ClassBlock() const { return classBlock_; }

 private:
  fs::path root_;
  fs::path classBlock_;
  std::map<std::string, std::string> byDev_;  // "8:17" -> "sdb1"
  std::map<std::string, std::vector<std::string>> mounts_;
  std::set<std::string> systemDisks_;
};

bool IsLeftOut(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram", "sr", "dm-", "md", "nbd", "zd"}) {
    if (StartsWith(name, prefix)) return true;
  }
  return name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos;
}

// "usb" or "sdio" from where the disk hangs in sysfs, empty for any other bus.
std::string BusOf(const fs::path& disk) {
  std::error_code error;
  const std::string real = fs::canonical(disk, error).string();
  if (real.find("/usb") != std::string::npos) return "usb";
  if (real.find("/mmc") != std::string::npos) return "sdio";
  return "";
}

}  // namespace

std::vector<RemovableVolume> ListRemovableVolumes(const std::string& root) {
  const BlockDevices devices(root);
  std::vector<std::string> disks;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(devices.ClassBlock(), error)) {
    const std::string name = entry.path().filename().string();
    if (!devices.IsPartition(name)) disks.push_back(name);
  }
  std::sort(disks.begin(), disks.end());

  std::vector<RemovableVolume> volumes;
  for (const std::string& disk : disks) {
    const fs::path diskPath = devices.ClassBlock() / disk;
    const bool removable = ReadLine(diskPath / "removable") == "1";
    const std::string bus = BusOf(diskPath);
    if (IsLeftOut(disk) || (!removable && bus.empty()) || devices.IsSystemDisk(disk)) continue;
    if (ReadNumber(diskPath / "size") == 0) continue;  // no medium
    const std::string vendor = ReadTrimmed(diskPath / "device/vendor");
    const std::string model = ReadTrimmed(diskPath / "device/model");

    std::vector<std::string> names;
    for (const auto& child : fs::directory_iterator(diskPath, error)) {
      if (fs::exists(child.path() / "partition")) names.push_back(child.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back(disk);
    for (const std::string& name : names) {
      const fs::path path = name == disk ? diskPath : diskPath / name;
      RemovableVolume volume;
      volume.device = "/dev/" + name;
      volume.size = ReadNumber(path / "size") * kSysfsSectorSize;
      volume.label = devices.Label(name);
      volume.mountPoints = devices.MountPoints(name);
      if (!volume.mountPoints.empty()) volume.mountPoint = volume.mountPoints.front();
      volume.bus = bus;
      volume.removable = removable;
      volume.vendor = vendor;
      volume.model = model;
      volumes.push_back(volume);
    }
  }
  return volumes;
}

bool IsOnSystemDisk(const std::string& device, const std::string& root) {
  const BlockDevices devices(root);
  std::error_code error;
  fs::path real = fs::canonical(fs::path(root) / fs::path(device).relative_path(), error);
  const std::string name = (error ? fs::path(device) : real).filename().string();
  for (const std::string& disk : devices.DisksUnder(name, 0)) {
    if (devices.IsSystemDisk(disk)) return true;
  }
  return false;
}

}  // namespace zuv::platform
