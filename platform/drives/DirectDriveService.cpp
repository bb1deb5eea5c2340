#include "DirectDriveService.h"

#include <cerrno>
#include <cstring>

#include "DriveWatch.h"
#include "VerifyTarget.h"
#include "VolumeTarget.h"

namespace zuv::platform {

namespace {

// The system's words for a busy or empty card, said as a person would ("couldn't unmount
// /media/card: Device or resource busy" keeps its first part).
// Linux only: Windows gives its own words.
std::string Plain(std::string reason) {
#ifdef __linux__
  const struct {
    int error;
    const char* plain;
  } plainer[] = {{EBUSY, "the card is busy: close the files open on it"},
                 {ENOMEDIUM, "no card in the reader"}};
  for (const auto& [error, plain] : plainer) {
    const std::string system = std::strerror(error);
    const std::size_t at = reason.find(system);
    if (at != std::string::npos) reason.replace(at, system.size(), plain);
  }
#endif
  return reason;
}

TargetOpening OpenVolume(const TargetRequest& request) {
  TargetOpening opening = OpenVolumeTarget(request);
  if (!opening.target) opening.reason = Plain(opening.reason);
  return opening;
}

class DirectDriveService : public DriveService {
 public:
  std::string Name() const override { return "direct"; }
  std::vector<RemovableVolume> List() override { return ListRemovableVolumes(); }
  std::unique_ptr<Watch> WatchChanges(std::function<void()> changed) override {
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
