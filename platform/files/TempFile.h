// A file in the system's temporary folder that only its owner holds: written once from its
// first byte on, then read as a source, and gone with its owner (Linux: an unnamed file, or a
// named one removed at once where the file system has none; Windows: a file deleted on close).
// For bytes that must wait on the disk rather than in memory, such as an archive's members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/ImageSource.h"
#include "image/Status.h"

namespace zuv::platform {

class TempFile : public ImageSource {
 public:
  // Appends `size` bytes after those written before; Length() counts them.
  virtual Status Append(const std::uint8_t* data, std::size_t size) = 0;
};

// A new, empty temporary file whose Path() is `path`, a name for messages only: the file's own
// name is the system's. Fails with the system's reason.
Result<std::unique_ptr<TempFile>> CreateTempFile(std::string path);

}  // namespace zuv::platform
