#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/UserData.h"

namespace zuv::platform {

Result<std::string> UserDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/zuvimage";
  std::string home;
  if (const char* set = std::getenv("HOME"); set && set[0] == '/') {
    home = set;
  } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
    home = user->pw_dir;
  }
  if (home.empty() || home[0] != '/') {
    return Result<std::string>::Error("the user's data folder",
                                      "neither XDG_DATA_HOME nor a home folder is set");
  }
  if (home.back() == '/') home.pop_back();
  return home + "/.local/share/zuvimage";
}

}  // namespace zuv::platform
