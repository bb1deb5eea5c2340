#include <windows.h>

#include "platform/files/UserData.h"

namespace zuv::platform {

Result<std::string> UserDataFolder() {
  std::string folder(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableA("LOCALAPPDATA", folder.data(), static_cast<DWORD>(folder.size()));
    if (length == 0) {
      return Result<std::string>::Error("the user's data folder", "LOCALAPPDATA is not set");
    }
    if (length < folder.size()) {
      folder.resize(length);
      break;
    }
    folder.resize(length);
  }
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + "\\ZUVImage";
}

}  // namespace zuv::platform

namespace zuv::platform {

Result<std::string> UserCacheFolder() {
  Result<std::string> folder = UserDataFolder();
  if (!folder) return Result<std::string>::Error("the user's cache folder", folder.Reason());
  return *folder + "\\Cache";
}

}  // namespace zuv::platform
