/*
 * Compares and classifies names through stat, which follows links; a name that stat fails on is no
 * volume and matches only by equal text.
 */
#include <sys/stat.h>

#include "platform/volumes/VolumeNames.h"

namespace zuv::platform {

bool IsSameVolume(const std::string& listed, const std::string& named) {
  if (VolumePath(listed) == named) return true;
  struct stat a {
  }, b{};
  if (::stat(listed.c_str(), &a) != 0 || ::stat(named.c_str(), &b) != 0) return false;
  // Nodes of one device can have different inodes, so st_rdev decides; a block device never equals
  // a file.
  if (S_ISBLK(a.st_mode) || S_ISBLK(b.st_mode)) {
    return S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsVolume(const std::string& named) {
  struct stat st {};
  return ::stat(named.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace zuv::platform
