#include <windows.h>

#include "platform/drives/RemovableDrives.h"
#include "platform/volumes/WinDisks.h"

namespace zuv::platform {

std::vector<RemovableVolume> ListRemovableVolumes(const std::string&) {
  // One root string per drive ("E:\"), each ending in a zero, the whole closed by an empty one.
  char buffer[500] = {};
  const DWORD length = GetLogicalDriveStringsA(sizeof buffer - 1, buffer);
  std::vector<RemovableVolume> volumes;
  if (length == 0 || length >= sizeof buffer) return volumes;  // failed, or did not fit
  for (const char* root = buffer; *root != '\0'; root += lstrlenA(root) + 1) {
    if (GetDriveTypeA(root) != DRIVE_REMOVABLE) continue;
    // A root without a letter is judged as the system's, never offered.
    const std::optional<char> letter = VolumeLetter(root);
    if (!letter || IsOnSystemVolumeDisk(*letter)) continue;
    RemovableVolume volume;
    volume.device = root;
    volume.mountPoint = root;
    ULARGE_INTEGER total{};
    if (GetDiskFreeSpaceExA(root, nullptr, &total, nullptr)) volume.size = total.QuadPart;
    char label[MAX_PATH + 1] = {};
    if (GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) {
      volume.label = label;
    }
    volumes.push_back(volume);
  }
  return volumes;
}

}  // namespace zuv::platform
