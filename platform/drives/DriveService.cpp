#include "DriveService.h"

#include "DirectDriveService.h"
#include "UDisks2DriveService.h"

namespace zuv::platform {

std::unique_ptr<DriveService> ConnectDriveService() {
  if (std::unique_ptr<DriveService> udisks = ConnectUDisks2()) return udisks;
  return MakeDirectDriveService();
}

}  // namespace zuv::platform
