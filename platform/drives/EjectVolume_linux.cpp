/*
 * Answers false as a plain value, not an error, for whatever volume is named.
 */
#include "platform/drives/EjectVolume.h"

namespace zuv::platform {

Result<bool> EjectVolume(const std::string&) {
  return false;
}

}  // namespace zuv::platform
