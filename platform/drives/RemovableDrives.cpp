#include "RemovableDrives.h"

#include "FormatSize.h"

namespace zuv::platform {

std::string DescribeVolume(const RemovableVolume& volume) {
  return volume.device + "  " + FormatSize(volume.size);
}

}  // namespace zuv::platform
