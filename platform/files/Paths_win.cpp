#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/files/DeviceNames.h"
#include "platform/files/NativePath.h"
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

namespace {

// Characters of a full path that the system takes without the long-path prefix: MAX_PATH less
// its terminator; a folder must leave room for the temporary file of each of its files too,
// "\zuvPID-N.tmp" (at most 23 characters).
constexpr std::size_t kLongestFile = MAX_PATH - 1;
constexpr std::size_t kLongestFolder = kLongestFile - 23;

}  // namespace

bool IsDeviceName(const std::string& path) {
  std::string name = path;
  if (name.size() > 2 && name.back() == ':') name.pop_back();
  const std::size_t last = name.find_last_of("\\/:");
  return IsWindowsDeviceName(last == std::string::npos ? name : name.substr(last + 1));
}

Status CheckFolderFor(const std::string& path, const std::vector<std::filesystem::path>& names) {
  if (IsDeviceName(path)) {
    return Status::Failure(ErrorKind::NotRegularFile, "it is a device on Windows, not a folder");
  }
  // In wide characters, which the system resolves however long the path: the ANSI call stops
  // at MAX_PATH, with no word of how long it is.
  const std::wstring given = NativePath(path).native();
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);  // with its end
  std::wstring folder(needed, L'\0');
  const DWORD length =
      needed == 0 ? 0 : GetFullPathNameW(given.c_str(), needed, folder.data(), nullptr);
  if (length == 0 || length >= needed) {
    return LastErrorFailure();
  }
  folder.resize(length);
  if (folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\' && std::iswalpha(folder[0])) {
    if (GetDriveTypeW(folder.substr(0, 3).c_str()) == DRIVE_NO_ROOT_DIR) {
      return Status::Failure(ErrorKind::NotFound,
                             "there is no drive " + PathBytes(folder.substr(0, 2)));
    }
  }
  const std::size_t characters = folder.size();
  std::size_t longest = 0;
  for (const std::filesystem::path& name : names) longest = std::max(longest, name.native().size());
  const std::size_t file = characters + 1 + longest;
  if (characters > kLongestFolder) {
    return Status::Failure(ErrorKind::Unsupported, "its path is " + std::to_string(characters) +
                                                       " characters long, more than the " +
                                                       std::to_string(kLongestFolder) +
                                                       " Windows takes for a folder of files");
  }
  if (!names.empty() && file > kLongestFile) {
    return Status::Failure(ErrorKind::Unsupported,
                           "the paths of its files would be up to " + std::to_string(file) +
                               " characters long, more than the " + std::to_string(kLongestFile) +
                               " Windows takes");
  }
  return Status::Ok();
}

}  // namespace zuv::platform
