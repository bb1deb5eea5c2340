// What identifies a file's contents cheaply, without opening it: its length and the time it was
// last written. A file whose stamp is unchanged is taken as unchanged; one rewritten within the
// file system's time resolution to the same length is not told apart.
#pragma once

#include <cstdint>
#include <string>

#include "image/Status.h"

namespace zuv::platform {

struct FileStamp {
  std::uint64_t length = 0;  // 0 for a folder
  std::int64_t written = 0;  // the file system's clock, in its own ticks
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file or folder `path` (links followed); why not where it can't be read.
Result<FileStamp> StampOf(const std::string& path);

}  // namespace zuv::platform
