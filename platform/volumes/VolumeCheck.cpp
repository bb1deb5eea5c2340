/*
 * Gives the last two refusals in a fixed order, so a source on the drive is reported even when the
 * image is also too long.
 */
#include "platform/volumes/VolumeCheck.h"

namespace zuv::platform {

Status RefuseSourceOrLength(const ImageSource* onDrive, const VolumeIdentity& volume,
                            const TargetRequest& request) {
  if (onDrive) {
    return Status::Failure(ErrorKind::SourceOnTarget, "it is on the drive being written")
        .About(onDrive->Path());
  }
  // An image of exactly the volume's size fits.
  if (volume.size && request.imageLength > *volume.size) {
    return Status::Failure(ErrorKind::DoesNotFit, {});
  }
  return Status::Ok();
}

}  // namespace zuv::platform
