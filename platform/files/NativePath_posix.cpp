#include "NativePath.h"

namespace zuv::platform {

std::filesystem::path NativePath(const std::string& bytes) {
  return bytes;
}

std::string PathBytes(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace zuv::platform
