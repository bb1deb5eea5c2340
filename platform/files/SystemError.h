// The system's words for an error.
#pragma once

#include <string>

namespace zuv::platform {

// Windows: the system's text for the thread's last error (GetLastError).
std::string LastErrorText();

}  // namespace zuv::platform
