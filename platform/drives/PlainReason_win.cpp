/*
 * Hands back the failure as it came, whatever its kind.
 */
#include "platform/drives/PlainReason.h"

namespace zuv::platform {

Status PlainReason(Status failure) {
  return failure;
}

}  // namespace zuv::platform
