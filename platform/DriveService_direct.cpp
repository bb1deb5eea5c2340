/*
 * Provides the drive service that works without UDisks2, and the choice between the two:
 * ConnectDriveService tries UDisks2 and falls back to the direct service when that gives null.
 */
#include "DriveServices.h"
#include "VolumeTarget.h"

namespace zuv::platform {

namespace {

class DirectDriveService : public DriveService {
 public:
  std::string Name() const override { return "direct"; }
  std::vector<RemovableVolume> List() override { return ListRemovableVolumes(); }
  std::unique_ptr<Watch> WatchChanges(std::function<void()> changed) override {
    // The watch lists through the same function as List, so both go by the same set of volumes.
    return WatchByRescan([] { return ListRemovableVolumes(); }, std::move(changed));
  }
  TargetOpener VolumeOpener() override { return OpenVolumeTarget; }
  TargetOpener VerifyOpener() override { return OpenVerifyTarget; }
};

}  // namespace

std::unique_ptr<DriveService> MakeDirectDriveService() {
  return std::make_unique<DirectDriveService>();
}

std::unique_ptr<DriveService> ConnectDriveService() {
  if (std::unique_ptr<DriveService> udisks = ConnectUDisks2()) return udisks;
  return MakeDirectDriveService();
}

}  // namespace zuv::platform
