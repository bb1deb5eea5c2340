#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/files/DeviceNames.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/SystemError.h"

namespace zuv::platform {

// The system's own resolution, on the ANSI bytes: the current folder of the path's drive for
// "T:x", "." and ".." parts resolved as Windows resolves them (by name), '/' made '\'.
Result<std::string> MakeAbsolute(const std::string& path) {
  if (path.empty()) return Result<std::string>::Error(path, "an empty path");
  std::string full(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return Result<std::string>::Error(path, LastErrorText());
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

namespace {

// Characters of a full path that the system takes without the long-path prefix: MAX_PATH less
// its terminator; a folder must leave room for the temporary file's "\zuvXXXX.tmp" too, as
// GetTempFileName wants.
constexpr std::size_t kLongestFile = MAX_PATH - 1;
constexpr std::size_t kLongestFolder = MAX_PATH - 14;

}  // namespace

bool IsDeviceName(const std::string& path) {
  std::string name = path;
  if (name.size() > 2 && name.back() == ':') name.pop_back();
  const std::size_t last = name.find_last_of("\\/:");
  return IsWindowsDeviceName(last == std::string::npos ? name : name.substr(last + 1));
}

Status CheckFolderFor(const std::string& path, const std::vector<std::filesystem::path>& names) {
  if (IsDeviceName(path)) return Status::Error(path, "it is a device on Windows, not a folder");
  const Result<std::string> full = MakeAbsolute(path);
  if (!full) return full.GetStatus();
  const std::string& folder = *full;
  if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
      folder[1] == ':' && folder[2] == '\\') {
    const std::string root = folder.substr(0, 3);
    if (GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR) {
      return Status::Error(path, "there is no drive " + folder.substr(0, 2));
    }
  }
  const std::size_t characters = NativePath(folder).native().size();
  std::size_t longest = 0;
  for (const std::filesystem::path& name : names) longest = std::max(longest, name.native().size());
  const std::size_t file = characters + 1 + longest;
  if (characters > kLongestFolder) {
    return Status::Error(
        path, "its path is " + std::to_string(characters) + " characters long, more than the " +
                  std::to_string(kLongestFolder) + " Windows takes for a folder of files");
  }
  if (!names.empty() && file > kLongestFile) {
    return Status::Error(path, "the paths of its files would be up to " + std::to_string(file) +
                                   " characters long, more than the " +
                                   std::to_string(kLongestFile) + " Windows takes");
  }
  return Status::Ok();
}

}  // namespace zuv::platform
