/*
 * Makes a path full by its text: a relative one goes behind the current folder and "." parts are
 * dropped, while ".." and links stay unresolved.
 */
#include "Paths.h"

#include <filesystem>

namespace zuv::platform {

namespace fs = std::filesystem;

AbsolutePath MakeAbsolute(const std::string& text) {
  if (text.empty()) return {{}, "an empty path"};
  fs::path path(text);
  if (!path.is_absolute()) {
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    if (error) {
      return {{}, "a relative path needs the current folder: " + error.message()};
    }
    path = folder / path;
  }
  // With /a as the current folder, ./b is /a/./b here and ends as /a/b.
  fs::path result;
  for (const fs::path& part : path) {
    if (part != ".") result /= part;  // an empty last part keeps a trailing separator
  }
  return {result.make_preferred().string(), {}};
}

}  // namespace zuv::platform
