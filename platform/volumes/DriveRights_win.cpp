/*
 * Opens the process's own token for query and reads its elevation flag; a failed call returns the
 * system's error, a clear flag Denied.
 */
#include <windows.h>

#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/volumes/DriveRights.h"

namespace zuv::platform {

Status CheckDriveWriteRights() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
    return LastErrorFailure();
  }
  // Owns the token from here on, so each return below releases it.
  const UniqueHandle token(opened);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    return LastErrorFailure();
  }
  if (!elevation.TokenIsElevated) return Status::Failure(ErrorKind::Denied, {});
  return Status::Ok();
}

}  // namespace zuv::platform
