#include "platform/volumes/VolumeCheck.h"

namespace zuv::platform {

VolumeVerdict RefuseSourceOrLength(const ImageSource* onDrive, const VolumeIdentity& volume,
                                   const TargetRequest& request) {
  if (onDrive) {
    return VolumeVerdict::Refused(TargetRefusal::SourceOnTarget, "it is on the drive being written",
                                  onDrive);
  }
  if (volume.size && request.imageLength > *volume.size) {
    return VolumeVerdict::Refused(TargetRefusal::DoesNotFit, {});
  }
  return VolumeVerdict::Ok();
}

}  // namespace zuv::platform
