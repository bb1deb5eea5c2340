#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/UserData.h"

namespace zuv::platform {

namespace {

// `variable`'s folder where it is an absolute path, else `below` in the user's home.
Result<std::string> UserFolder(const char* variable, const char* below, const char* what) {
  const char* set = std::getenv(variable);
  if (set && set[0] == '/') return std::string(set) + "/zuvimage";
  std::string home;
  if (const char* given = std::getenv("HOME"); given && given[0] == '/') {
    home = given;
  } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
    home = user->pw_dir;
  }
  if (home.empty() || home[0] != '/') {
    return Result<std::string>::Error(
        what, std::string("neither ") + variable + " nor a home folder is set");
  }
  if (home.back() == '/') home.pop_back();
  return home + below;
}

}  // namespace

Result<std::string> UserDataFolder() {
  return UserFolder("XDG_DATA_HOME", "/.local/share/zuvimage", "the user's data folder");
}

Result<std::string> UserCacheFolder() {
  return UserFolder("XDG_CACHE_HOME", "/.cache/zuvimage", "the user's cache folder");
}

}  // namespace zuv::platform
