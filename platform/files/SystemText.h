// The 8-bit machine's Latin-1 text (an image's header, an entry's name) as the system's own text
// for a window to show: UTF-8 on Linux, the ANSI code page on Windows.
#pragma once

#include <string>

namespace zuv::platform {

// Control characters, and characters the system's text can't hold, become '?'.
std::string Latin1ToSystemText(const std::string& bytes);

}  // namespace zuv::platform
