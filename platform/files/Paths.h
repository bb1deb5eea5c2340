// Paths as the user gave them, made absolute the way the system resolves them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "image/Status.h"

namespace zuv::platform {

// `path` against the current folder: "." parts go, ".." stays for the system to resolve through
// the real folder (after a link, "lnk/../x" is not "x"), repeated separators become one, and a
// trailing one stays ("a/" is a folder's name). An absolute path never needs the current folder,
// so it works when that is gone; a relative one then fails. A failure's Subject() is the path as
// given, its Reason() why it failed ("an empty path", or the current folder's error).
// Windows: the system's own resolution (GetFullPathName): "T:x" against T:'s current folder.
Result<std::string> MakeAbsolute(const std::string& path);

// As MakeAbsolute, for many paths: the current folder is read once, and only when a path is
// relative; each is rewritten in place, so that one already absolute costs no copy. Stops at the
// first that fails: Subject() is that path, as given.
Result<std::vector<std::string>> MakeAbsolute(std::vector<std::string> paths);

// Whether this system opens `path` as a device though it reads as a file's name. Windows: its
// last part (a trailing ':' left out, as "COM1:" is COM1) is a name IsWindowsDeviceName takes,
// in any folder ("aux.zuv", "C:\x\con.txt", "\\.\COM1"). POSIX: never; its devices are
// files of their own.
bool IsDeviceName(const std::string& path);

// Why the folder `path` (as the user gave it, perhaps not there yet) can't be made to hold files
// of these names, said before anything is made; Ok where it can, as far as can be told before
// trying. Windows: a device's name ("it is a device on Windows, not a folder"), a drive that
// doesn't exist ("there is no drive X:"), a full path longer than the system takes (a folder of
// files: 236 characters, so that its temporary files fit; a file in it: 259). POSIX: always Ok,
// the system says for itself what it can't make.
Status CheckFolderFor(const std::string& path, const std::vector<std::filesystem::path>& names);

}  // namespace zuv::platform
