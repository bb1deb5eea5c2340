/*
 * Walks one level of a folder and probes a path through the error_code overloads of
 * std::filesystem, so a failure ends the walk or answers false.
 */
#include "platform/files/FolderEntries.h"

#include <system_error>

namespace zuv::platform {

std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  std::filesystem::directory_iterator at(folder, error);
  const std::filesystem::directory_iterator end;
  // A failed construction or increment sets `error` and ends the loop; the paths gathered before
  // it are still returned.
  while (!error && at != end) {
    entries.push_back(at->path());
    at.increment(error);
  }
  return entries;
}

bool PathExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

}  // namespace zuv::platform
