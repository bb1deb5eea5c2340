// The system's words for an error, and the kind of failure its code is, safe to ask from any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "image/Status.h"

namespace zuv::platform {

// POSIX: the system's text for the errno value `error` ("Permission denied"); an unknown value
// gives "Unknown error N".
std::string ErrnoText(int error);

// POSIX: the kind of failure the errno value `error` is; Other for one no caller tells apart.
ErrorKind ErrnoKind(int error);

// POSIX: the failure for the errno value `error`: its kind, its text as the reason, the value as
// the system's code.
Status ErrnoFailure(int error);

// Windows: the system's text for the thread's last error (GetLastError).
std::string LastErrorText();

// Windows: the system's text for an error code or an HRESULT; "error 0x8007000E" (the code in
// hex) where the system has none.
std::string ErrorCodeText(unsigned long code);

// Windows: the kind of failure a system error code (GetLastError) is; Other for one no caller
// tells apart.
ErrorKind ErrorCodeKind(unsigned long code);

// Windows: the failure for the thread's last error: its kind, its text, its code.
Status LastErrorFailure();

}  // namespace zuv::platform
