// Where the program keeps what it learns for the user (the catalogue of cards), and the copies it
// makes for a while (a card's image read before the card is written over).
#pragma once

#include <string>

#include "image/Status.h"

namespace zuv::platform {

// The program's own folder in the user's data folder, which need not exist yet: Linux
// $XDG_DATA_HOME/zuvimage where XDG_DATA_HOME is an absolute path, else
// ~/.local/share/zuvimage; Windows %LOCALAPPDATA%\ZUVImage. Fails where the system names no
// such folder (no home), saying why.
Result<std::string> UserDataFolder();

// The program's own folder in the user's cache folder, which need not exist yet: Linux
// $XDG_CACHE_HOME/zuvimage where XDG_CACHE_HOME is an absolute path, else ~/.cache/zuvimage;
// Windows %LOCALAPPDATA%\ZUVImage\Cache. Fails as UserDataFolder does.
Result<std::string> UserCacheFolder();

}  // namespace zuv::platform
