/*
 * Implements the drive service without a helper process, by handing each request to the functions
 * that list, open and verify volumes. The class holds no state, so its openers are plain functions
 * that don't depend on the service's lifetime.
 */
#include "platform/drives/DirectDriveService.h"

#include "platform/drives/DriveWatch.h"
#include "platform/drives/PlainReason.h"
#include "platform/volumes/VerifyTarget.h"
#include "platform/volumes/VolumeTarget.h"

namespace zuv::platform {

namespace {

// Passes a successful opening through untouched; a failed one has its status put through
// PlainReason before the caller sees it.
TargetOpening OpenVolume(const TargetRequest& request) {
  TargetOpening opening = OpenVolumeTarget(request);
  if (!opening) return PlainReason(opening.GetStatus());
  return opening;
}

class DirectDriveService : public DriveService {
 public:
  std::string Name() const override { return "direct"; }
  std::vector<RemovableVolume> List() override { return ListRemovableVolumes(); }
  std::unique_ptr<Watch> WatchChanges(std::function<void()> changed) override {
    // The watch gets its own way to read the list and captures nothing of the service, so it may
    // outlive it.
    return WatchByRescan([] { return ListRemovableVolumes(); }, std::move(changed));
  }
  TargetOpener VolumeOpener() override { return OpenVolume; }
  TargetOpener VerifyOpener() override { return OpenVerifyTarget; }
};

}  // namespace

std::unique_ptr<DriveService> MakeDirectDriveService() {
  return std::make_unique<DirectDriveService>();
}

}  // namespace zuv::platform
