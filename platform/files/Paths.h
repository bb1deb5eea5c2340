// Paths as the user gave them, made absolute the way the system resolves them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zuv::platform {

struct AbsolutePath {
  std::string path;   // empty when it could not be made absolute
  std::string error;  // why not
};

// `path` against the current folder: "." parts go, ".." stays for the system to resolve through
// the real folder (after a link, "lnk/../x" is not "x"). An absolute path never needs the current
// folder, so it works when that is gone; a relative one then gets an error.
AbsolutePath MakeAbsolute(const std::string& path);

// As MakeAbsolute, for many paths: the current folder is read once, and only when a path is
// relative. Stops at the first that fails; `failed` then is its index.
struct AbsolutePaths {
  std::vector<std::string> paths;
  std::string error;
  std::size_t failed = 0;
};
AbsolutePaths MakeAbsolute(const std::vector<std::string>& paths);

}  // namespace zuv::platform
