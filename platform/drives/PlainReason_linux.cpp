/*
 * Looks up the system's text for the failure's code and swaps it for plain words where the reason
 * ends in it.
 */
#include "platform/drives/PlainReason.h"
#include "platform/files/SystemError.h"

namespace zuv::platform {

Status PlainReason(Status failure) {
  const char* plain = failure.Kind() == ErrorKind::Busy       ? kCardBusy
                      : failure.Kind() == ErrorKind::NoMedium ? kNoCard
                                                              : nullptr;
  // Code 0 means there are no system words to look for.
  if (!plain || failure.SystemCode() == 0) return failure;
  const std::string system = ErrnoText(static_cast<int>(failure.SystemCode()));
  std::string reason = failure.Reason();
  // The size is compared first, since subtracting a longer text's size would wrap around.
  if (reason.size() < system.size() ||
      reason.compare(reason.size() - system.size(), system.size(), system) != 0) {
    return failure;
  }
  reason.replace(reason.size() - system.size(), system.size(), plain);
  return std::move(failure).Rephrased(std::move(reason));
}

}  // namespace zuv::platform
