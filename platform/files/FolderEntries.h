// A folder's entries and a path's presence, read without an exception: std::filesystem's
// iteration throws from its increments unless asked for the error code at each step.
#pragma once

#include <filesystem>
#include <vector>

namespace zuv::platform {

// The paths of the entries of `folder` as far as they can be read; none when it is missing or
// unreadable.
std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder);

// Whether anything has the name `path` (links followed); false where that can't be told.
bool PathExists(const std::filesystem::path& path);

}  // namespace zuv::platform
