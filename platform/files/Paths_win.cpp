#include <windows.h>

#include "Paths.h"
#include "SystemError.h"
#include "WinTarget.h"

namespace zuv::platform {

// The system's own resolution, on the ANSI bytes: the current folder of the path's drive for
// "T:x", "." and ".." parts resolved as Windows resolves them (by name), '/' made '\'.
AbsolutePath MakeAbsolute(const std::string& path) {
  if (path.empty()) return {{}, "an empty path"};
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {{}, LastErrorText()};
    if (length < full.size()) {
      full.resize(length);
      return {full, {}};
    }
    full.resize(length);  // the size asked for, terminator included
  }
}

AbsolutePaths MakeAbsolute(const std::vector<std::string>& paths) {
  AbsolutePaths result;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    AbsolutePath absolute = MakeAbsolute(paths[i]);
    if (!absolute.error.empty()) {
      result.error = std::move(absolute.error);
      result.failed = i;
      return result;
    }
    result.paths.push_back(std::move(absolute.path));
  }
  return result;
}

}  // namespace zuv::platform
