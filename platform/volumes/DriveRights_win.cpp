#include <windows.h>

#include "DriveRights.h"
#include "SystemError.h"

namespace zuv::platform {

Status CheckDriveWriteRights() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Status::Error("the process's rights can't be read", LastErrorText());
  }
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool read =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  const std::string reason = read ? std::string() : LastErrorText();
  CloseHandle(token);
  if (!read) return Status::Error("the process's rights can't be read", reason);
  if (!elevation.TokenIsElevated) return Status::Error("not elevated");
  return Status::Ok();
}

}  // namespace zuv::platform
