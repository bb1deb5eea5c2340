#include <windows.h>

#include "platform/files/Paths.h"
#include "platform/files/SystemError.h"

namespace zuv::platform {

// The system's own resolution, on the ANSI bytes: the current folder of the path's drive for
// "T:x", "." and ".." parts resolved as Windows resolves them (by name), '/' made '\'.
Result<std::string> MakeAbsolute(const std::string& path) {
  if (path.empty()) return Status::Failure(ErrorKind::NotFound, "an empty path").About(path);
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return LastErrorFailure().About(path);
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size asked for, terminator included
  }
}

Result<std::vector<std::string>> MakeAbsolute(std::vector<std::string> paths) {
  for (std::string& path : paths) {
    Result<std::string> absolute = MakeAbsolute(path);
    if (!absolute) return absolute.GetStatus();
    path = std::move(absolute).Value();
  }
  return paths;
}

}  // namespace zuv::platform
