/*
 * A POSIX path is itself a byte string, so the conversions here hand the bytes over unchanged.
 */
#include "platform/files/NativePath.h"

namespace zuv::platform {

std::filesystem::path NativePath(const std::string& bytes) {
  return bytes;
}

std::filesystem::path Latin1FileName(const std::string& latin1) {
  return latin1;
}

std::string PathBytes(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace zuv::platform
