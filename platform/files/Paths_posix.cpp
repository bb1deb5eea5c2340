#include <filesystem>

#include "Paths.h"

namespace zuv::platform {

namespace fs = std::filesystem;

namespace {

// `path` after `folder` (read once by the caller, empty until needed), "." parts dropped.
AbsolutePath Absolute(const std::string& text, fs::path& folder) {
  if (text.empty()) return {{}, "an empty path"};
  fs::path path(text);
  if (!path.is_absolute()) {
    if (folder.empty()) {
      std::error_code error;
      folder = fs::current_path(error);
      if (error) return {{}, "a relative path needs the current folder: " + error.message()};
    }
    path = folder / path;
  }
  fs::path result;
  for (const fs::path& part : path) {
    if (part != ".") result /= part;  // an empty last part keeps a trailing separator
  }
  return {result.make_preferred().string(), {}};
}

}  // namespace

AbsolutePath MakeAbsolute(const std::string& path) {
  fs::path folder;
  return Absolute(path, folder);
}

AbsolutePaths MakeAbsolute(const std::vector<std::string>& paths) {
  AbsolutePaths result;
  fs::path folder;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    AbsolutePath absolute = Absolute(paths[i], folder);
    if (!absolute.error.empty()) return {{}, std::move(absolute.error), i};
    result.paths.push_back(std::move(absolute.path));
  }
  return result;
}

}  // namespace zuv::platform
