#include "DriveService.h"
#include "VolumeTarget.h"

namespace zuv::platform {

namespace {

// The drives as the system's own lists give them, written through the device itself.
class DirectDriveService : public DriveService {
 public:
  std::string Name() const override { return "direct"; }
  std::vector<RemovableVolume> List() override { return ListRemovableVolumes(); }
  std::unique_ptr<Watch> WatchChanges(std::function<void()>) override {
    return std::make_unique<Watch>();
  }
  TargetOpener VolumeOpener() override { return OpenVolumeTarget; }
  TargetOpener VerifyOpener() override { return OpenVerifyTarget; }
};

}  // namespace

std::unique_ptr<DriveService> ConnectDriveService() {
  return std::make_unique<DirectDriveService>();
}

}  // namespace zuv::platform
