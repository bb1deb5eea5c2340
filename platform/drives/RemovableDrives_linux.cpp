#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/drives/RemovableDrives.h"
#include "platform/files/FolderEntries.h"
#include "platform/volumes/SysfsBlockDevices.h"

namespace zuv::platform {

namespace fs = std::filesystem;

namespace {

// sysfs counts sizes in units of 512 bytes whatever the drive's own sector size: 15625000 gives
// 8000000000 bytes.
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
  // With two blanks before "Generic" and one after, first is 2 and the last letter is at 8, so 7
  // characters are kept.
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// compare shortens its range to the text's end, so a text shorter than the prefix gives false.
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
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
  return error == std::errc() && end == line.data() + line.size() ? number : 0;
}

bool IsLeftOut(const std::string& name) {
  for (const char* prefix : {"loop", "ram", "zram", "sr", "dm-", "md", "nbd", "zd"}) {
    if (StartsWith(name, prefix)) return true;
  }
  // These are searched for anywhere in the name, as eMMC areas carry them after the disk's name:
  // mmcblk0boot0.
  return name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos;
}

// "usb" or "sdio" from where the disk hangs in sysfs, empty for any other bus.
std::string BusOf(const fs::path& disk) {
  std::error_code error;
  // The class entry is a link; its resolved path runs through the controllers and so shows the
  // bus. On an error the path is empty, and so is the bus. A path with both marks counts as usb.
  const std::string real = fs::canonical(disk, error).string();
  if (real.find("/usb") != std::string::npos) return "usb";
  if (real.find("/mmc") != std::string::npos) return "sdio";
  return "";
}

// The serial of the device the disk is on, where sysfs has one: the USB device's (a reader or
// a stick, the folder above the disk with idVendor), or an MMC or SD card's own (with cid).
// Only printable ASCII, at most 64 characters: anything else is no serial to trust.
std::string SerialOf(const fs::path& disk) {
  constexpr std::size_t kMostSerial = 64;
  std::error_code error;
  fs::path at = fs::canonical(disk, error);
  if (error) return {};
  for (; at.has_relative_path() && at.filename() != "devices"; at = at.parent_path()) {
    if (!PathExists(at / "serial")) continue;
    if (!PathExists(at / "idVendor") && !PathExists(at / "cid")) continue;
    const std::string serial = ReadTrimmed(at / "serial");
    if (serial.size() > kMostSerial ||
        !std::all_of(serial.begin(), serial.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
      return {};
    }
    return serial;
  }
  return {};
}

// The partitions of `disk`, sorted; the disk itself when it has none.
std::vector<std::string> VolumesOf(const SysfsBlockDevices& devices, const std::string& disk) {
  std::vector<std::string> names;
  for (const fs::path& child : FolderEntries(devices.Folder(disk))) {
    if (PathExists(child / "partition")) names.push_back(child.filename().string());
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back(disk);
  return names;
}

}  // namespace

std::vector<RemovableVolume> ListRemovableVolumes(const std::string& root) {
  const SysfsBlockDevices devices(root);
  std::vector<RemovableVolume> volumes;
  for (const std::string& disk : devices.Names()) {
    if (devices.IsPartition(disk)) continue;
    const fs::path diskPath = devices.Folder(disk);
    const bool removable = ReadLine(diskPath / "removable") == "1";
    const std::string bus = BusOf(diskPath);
    if (IsLeftOut(disk) || (!removable && bus.empty()) || devices.IsSystemDisk(disk)) continue;
    if (ReadNumber(diskPath / "size") == 0) continue;  // no medium
    const std::string vendor = ReadTrimmed(diskPath / "device/vendor");
    const std::string model = ReadTrimmed(diskPath / "device/model");
    const std::string serial = SerialOf(diskPath);

    for (const std::string& name : VolumesOf(devices, disk)) {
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
      volume.serial = serial;
      volumes.push_back(volume);
    }
  }
  return volumes;
}

}  // namespace zuv::platform
