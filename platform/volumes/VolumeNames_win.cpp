/*
 * Compares names as device text first and by file system identity second, and tells a volume by
 * its spelling alone, without opening it.
 */
#include <filesystem>

#include "platform/volumes/VolumeNames.h"

namespace zuv::platform {

bool IsSameVolume(const std::string& listed, const std::string& named) {
  // With an error_code, equivalent returns false on failure instead of throwing.
  std::error_code error;
  return VolumePath(listed) == named || std::filesystem::equivalent(listed, named, error);
}

bool IsVolume(const std::string& named) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return named.size() == 6 && named.compare(0, 4, "\\\\.\\") == 0 && letter(named[4]) &&
         named[5] == ':';
}

}  // namespace zuv::platform
