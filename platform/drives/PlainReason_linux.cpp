#include <cerrno>

#include "platform/drives/PlainReason.h"
#include "platform/files/SystemError.h"

namespace zuv::platform {

std::string PlainReason(std::string reason) {
  const struct {
    int error;
    const char* plain;
  } plainer[] = {{EBUSY, kCardBusy}, {ENOMEDIUM, kNoCard}};
  for (const auto& [error, plain] : plainer) {
    const std::string system = ErrnoText(error);
    const std::size_t at = reason.find(system);
    if (at != std::string::npos) reason.replace(at, system.size(), plain);
  }
  return reason;
}

}  // namespace zuv::platform
