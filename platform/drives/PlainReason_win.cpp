#include "platform/drives/PlainReason.h"

namespace zuv::platform {

std::string PlainReason(std::string reason) {
  return reason;
}

}  // namespace zuv::platform
