// An image file or a card's volume opened to be read back (zuvimage list, verify).
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "image/ImageSource.h"
#include "image/Status.h"

namespace zuv::platform {

struct ImageFile {
  std::unique_ptr<std::istream> in;  // binary, never null
  // Bytes in the file, or the volume's length; empty for a volume whose length the system
  // doesn't tell, or a file that can't tell its own (as those in /proc can't), whose stream ends
  // where reading it does.
  std::optional<std::uint64_t> length;
  bool isDevice = false;  // a volume or device, where bytes follow the image
};

// Linux: a regular file, a block or a character device. Windows: "X:" and "\\.\X:" name a
// drive's whole volume, read in aligned blocks as volumes must be; any other path a regular
// file. A folder is refused ("it is a folder"). A failure's Subject() is the path, its Reason()
// why.
Result<ImageFile> OpenImageFile(const std::string& path);

// Linux: the block device `path` read past the system's caches (O_DIRECT), in aligned pieces of
// 1 MiB however little is asked for, so that what is read is what the card holds now, not pages
// the system kept of it from before it was written some other way (through a partition of it,
// or a file system on it), and the card reads at its own speed. Unsupported for anything else,
// and for a device that takes no direct reads: OpenImageFile reads those. Windows: always
// Unsupported.
SourceOpening OpenVolumeSource(const std::string& path);

}  // namespace zuv::platform
