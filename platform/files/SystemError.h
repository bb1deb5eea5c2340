// The system's words for an error, safe to ask from any thread.
#pragma once

#include <string>

namespace zuv::platform {

// POSIX: the system's text for the errno value `error` ("Permission denied"); an unknown value
// gives "Unknown error N".
std::string ErrnoText(int error);

// Windows: the system's text for the thread's last error (GetLastError).
std::string LastErrorText();

// Windows: the system's text for an error code or an HRESULT; "error 0x8007000E" (the code in
// hex) where the system has none.
std::string ErrorCodeText(unsigned long code);

}  // namespace zuv::platform
