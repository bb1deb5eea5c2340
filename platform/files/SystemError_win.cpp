/*
 * Turns Windows error codes into the system's text and an ErrorKind. LastErrorText and
 * LastErrorFailure read the thread's last error, so they must run before another system call
 * replaces it; the other functions work on a code passed in. Where the system has no text,
 * ErrorCodeText falls back to the code in hex, while the last-error functions leave the text
 * empty.
 */
#include <windows.h>

#include <cstdio>

#include "platform/files/SystemError.h"

namespace zuv::platform {

namespace {

// The system's text for `code`, without its line end; empty where it has none.
std::string SystemText(DWORD code) {
  char text[512] = {};
  // Some messages hold inserts such as %1; without the ignore flag the call would look for
  // arguments that aren't passed.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  // The buffer starts zeroed, so a call that fails leaves an empty string here.
  std::string result(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace

std::string LastErrorText() {
  return SystemText(GetLastError());
}

std::string ErrorCodeText(unsigned long code) {
  std::string text = SystemText(code);
  if (text.empty()) {
    char hex[32];
    // Padded to eight digits: code 5 without a text becomes "error 0x00000005".
    std::snprintf(hex, sizeof hex, "error 0x%08lX", code);
    text = hex;
  }
  return text;
}

ErrorKind ErrorCodeKind(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:  // a folder in the path that is missing, or no folder
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_UNIT:
      return ErrorKind::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::Exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::Denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_DRIVE_LOCKED:
      return ErrorKind::Busy;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return ErrorKind::NoMedium;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::NoSpace;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
      return ErrorKind::Io;
    case ERROR_FILE_TOO_LARGE:
      return ErrorKind::TooLarge;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_FUNCTION:
      return ErrorKind::Unsupported;
    default:
      return ErrorKind::Other;
  }
}

Status LastErrorFailure() {
  // Read once, before SystemText, whose FormatMessageA call can set a last error of its own.
  const DWORD code = GetLastError();
  return Status::Failure(ErrorCodeKind(code), SystemText(code), static_cast<std::int64_t>(code));
}

}  // namespace zuv::platform
