// Paths as the user gave them, made absolute the way the system resolves them.
#pragma once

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

}  // namespace zuv::platform
