// Where the program keeps what it learns for the user (the catalogue of cards).
#pragma once

#include <string>

#include "image/Status.h"

namespace zuv::platform {

// The program's own folder in the user's data folder, which need not exist yet: Linux
// $XDG_DATA_HOME/zuvimage where XDG_DATA_HOME is an absolute path, else
// ~/.local/share/zuvimage; Windows %LOCALAPPDATA%\ZUVImage. Fails where the system names no
// such folder (no home), saying why.
Result<std::string> UserDataFolder();

}  // namespace zuv::platform
