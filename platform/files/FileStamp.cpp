/*
 * Asks the file system about a path in separate steps (kind, length for a regular file, last write
 * time) and gives up at the first that fails.
 */
#include "platform/files/FileStamp.h"

#include <filesystem>
#include <system_error>

#include "platform/files/NativePath.h"

namespace zuv::platform {

Result<FileStamp> StampOf(const std::string& path) {
  const std::filesystem::path native = NativePath(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  if (error) return Status::Failure(ErrorKind::Other, error.message());
  FileStamp stamp;
  // A folder skips the length and keeps 0, so its stamp changes with its write time alone.
  if (std::filesystem::is_regular_file(status)) {
    // On failure this yields the largest value, not 0, so error is checked before going on.
    stamp.length = std::filesystem::file_size(native, error);
    if (error) return Status::Failure(ErrorKind::Other, error.message());
  } else if (!std::filesystem::is_directory(status)) {
    return Status::Failure(ErrorKind::Other, "not a file or folder");
  }
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(native, error);
  if (error) return Status::Failure(ErrorKind::Other, error.message());
  stamp.written = static_cast<std::int64_t>(written.time_since_epoch().count());
  return stamp;
}

}  // namespace zuv::platform
