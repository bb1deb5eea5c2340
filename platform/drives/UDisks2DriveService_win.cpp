#include "platform/drives/UDisks2DriveService.h"

namespace zuv::platform {

// No UDisks2 on Windows: the system's own drive list answers.
std::unique_ptr<DriveService> ConnectUDisks2() {
  return nullptr;
}

}  // namespace zuv::platform
