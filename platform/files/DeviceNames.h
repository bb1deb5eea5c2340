// File names that Windows opens as devices, whatever folder they stand in.
#pragma once

#include <string>

namespace zuv::platform {

// Whether Windows opens a file named `name` (one part of a path) as a device: what stands before
// its first '.', trailing spaces and dots left out, is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or
// COM or LPT followed by a digit 0-9 or one of the Latin-1 superscripts ¹²³, in any letter case
// (Latin-1 bytes). "aux.zuv", "Com1 .txt" and "NUL" are devices; "auxx.zuv" and "COM10" are not.
// The same on every system, for names written to be taken to Windows.
bool IsWindowsDeviceName(const std::string& name);

}  // namespace zuv::platform
