#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SourceChecks.h"

namespace zuv::platform {

namespace fs = std::filesystem;

namespace {

bool SourceStat(const ImageSource* source, struct stat& st) {
  const auto fd = source->NativeHandle();
  return fd >= 0 && ::fstat(static_cast<int>(fd), &st) == 0;
}

// The device number in a sysfs "dev" file ("8:17"), if it has one.
bool ReadDev(const fs::path& folder, dev_t& dev) {
  std::ifstream in(folder / "dev");
  unsigned major = 0, minor = 0;
  char colon = 0;
  if (!(in >> major >> colon >> minor) || colon != ':') return false;
  dev = makedev(major, minor);
  return true;
}

// `folder` and every device stacked on it, depth first.
void AddWithHolders(const fs::path& folder, std::set<dev_t>& devices, int depth = 0) {
  dev_t dev = 0;
  if (depth > 16 || !ReadDev(folder, dev) || !devices.insert(dev).second) return;
  std::error_code error;
  for (const auto& holder : fs::directory_iterator(folder / "holders", error)) {
    AddWithHolders(fs::canonical(holder.path(), error), devices, depth + 1);
  }
}

}  // namespace

const ImageSource* SourceThatIs(const TargetRequest& request, dev_t device, ino_t inode) {
  for (const ImageSource* source : request.sources) {
    struct stat st {};
    if (SourceStat(source, st) && st.st_dev == device && st.st_ino == inode) return source;
  }
  return nullptr;
}

const ImageSource* SourceOn(const TargetRequest& request, const std::set<dev_t>& devices) {
  for (const ImageSource* source : request.sources) {
    struct stat st {};
    if (SourceStat(source, st) && devices.count(st.st_dev)) return source;
  }
  return nullptr;
}

std::set<dev_t> DevicesOfDisk(dev_t volume, const char* sys) {
  std::set<dev_t> devices;
  std::error_code error;
  const fs::path link = fs::path(sys) / "dev/block" /
                        (std::to_string(major(volume)) + ":" + std::to_string(minor(volume)));
  fs::path folder = fs::canonical(link, error);
  if (error) return {volume};
  if (fs::exists(folder / "partition")) folder = folder.parent_path();  // up to the disk
  AddWithHolders(folder, devices);
  for (const auto& child : fs::directory_iterator(folder, error)) {
    if (fs::exists(child.path() / "partition")) AddWithHolders(child.path(), devices);
  }
  devices.insert(volume);
  return devices;
}

}  // namespace zuv::platform
