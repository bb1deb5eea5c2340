#include <filesystem>

#include "platform/volumes/VolumeNames.h"

namespace zuv::platform {

bool IsSameVolume(const std::string& listed, const std::string& named) {
  std::error_code error;
  return VolumePath(listed) == named || std::filesystem::equivalent(listed, named, error);
}

}  // namespace zuv::platform
