#include <windows.h>
// After windows.h:
#include <winioctl.h>

#include <algorithm>
#include <vector>

#include "platform/drives/RemovableDrives.h"
#include "platform/drives/WinDriveIdentity.h"
#include "platform/files/UniqueHandle.h"
#include "platform/volumes/WinDisks.h"

namespace zuv::platform {

namespace {

// The most of a descriptor asked for: its fixed fields and a few strings take a few hundred
// bytes; a driver that says it needs more is given no more than this.
constexpr DWORD kMostDescriptor = 4096;

// A handle for questions alone: no access is asked for, so none is needed, and nothing is read
// or written.
UniqueHandle OpenForQuestions(const std::string& path) {
  return UniqueHandle(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
}

// The bytes of the drive's STORAGE_DEVICE_DESCRIPTOR, as many as it returned; none where it
// doesn't answer.
std::vector<std::uint8_t> DeviceDescriptorOf(HANDLE drive) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  // First the size it needs, then the whole.
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header,
                       sizeof header, &returned, nullptr) ||
      returned < sizeof header) {
    return {};
  }
  std::vector<std::uint8_t> bytes(
      std::clamp<DWORD>(header.Size, sizeof(STORAGE_DEVICE_DESCRIPTOR), kMostDescriptor));
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, bytes.data(),
                       static_cast<DWORD>(bytes.size()), &returned, nullptr)) {
    return {};
  }
  bytes.resize(std::min<std::size_t>(returned, bytes.size()));
  return bytes;
}

}  // namespace

DriveIdentity IdentityOfVolume(char letter) {
  const UniqueHandle volume = OpenForQuestions(std::string("\\\\.\\") + letter + ":");
  if (!volume) return {};
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (!DeviceIoControl(volume.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                       sizeof number, &returned, nullptr) ||
      returned < sizeof number || number.DeviceType != FILE_DEVICE_DISK) {
    return {};
  }
  const UniqueHandle drive =
      OpenForQuestions("\\\\.\\PhysicalDrive" + std::to_string(number.DeviceNumber));
  if (!drive) return {};
  return ParseDeviceDescriptor(DeviceDescriptorOf(drive.Get()));
}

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
    DriveIdentity identity = IdentityOfVolume(*letter);
    volume.vendor = std::move(identity.vendor);
    volume.model = std::move(identity.model);
    volume.serial = std::move(identity.serial);
    volumes.push_back(volume);
  }
  return volumes;
}

}  // namespace zuv::platform
