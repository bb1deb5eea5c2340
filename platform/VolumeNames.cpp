/*
 * Turns a drive-list item into the text shown to the user and into the path that is opened; by
 * drive letter, only the first character is used, so "E:\" and "E:" give the same results.
 */
#include "VolumeTarget.h"

namespace zuv::platform {

std::string OverwriteQuestion(const std::string& volume, VolumeStyle style) {
  const std::string drive =
      style == VolumeStyle::DriveLetter ? volume.substr(0, 1) + ":\\" : volume;
  return "Are you sure that you want to overwrite drive " + drive + " with the ZUV image?";
}

std::string VolumePath(const std::string& volume, VolumeStyle style) {
  return style == VolumeStyle::DriveLetter ? "\\\\.\\" + volume.substr(0, 1) + ":" : volume;
}

}  // namespace zuv::platform
