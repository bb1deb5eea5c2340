// Paths as the user gave them, made absolute the way the system resolves them.
#pragma once

#include <string>

namespace zuv::platform {

struct AbsolutePath {
  std::string path;   // empty when it could not be made absolute
  std::string error;  // why not
};

// `path` against the current folder: "." parts go, ".." stays for the system to resolve through
// the real folder (after a link, "lnk/../x" is not "x"). An absolute path never needs the current
// folder, so it works when that is gone; a relative one then gets an error.
AbsolutePath MakeAbsolute(const std::string& path);

}  // namespace zuv::platform
