#include <windows.h>

#include "platform/volumes/DriveRights.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"

namespace zuv::platform {

Status CheckDriveWriteRights() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
    return Status::Error("the process's rights can't be read", LastErrorText());
  }
  const UniqueHandle token(opened);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    return Status::Error("the process's rights can't be read", LastErrorText());
  }
  if (!elevation.TokenIsElevated) return Status::Error("not elevated");
  return Status::Ok();
}

}  // namespace zuv::platform
