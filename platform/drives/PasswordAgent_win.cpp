#include "platform/drives/PasswordAgent.h"

namespace zuv::platform {

// No polkit on Windows: an elevated prompt gives the rights.
std::unique_ptr<PasswordAgent> StartTerminalPasswordAgent() {
  return nullptr;
}

}  // namespace zuv::platform
