/*
 * Opens a regular file or a device for reading once stat has ruled out everything else, and
 * returns either a stream rewound to its start with its length, or a reason.
 */
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "ImageFile.h"
#include "SystemError.h"

namespace zuv::platform {

ImageFile OpenImageFile(const std::string& path) {
  ImageFile image;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    image.reason = ErrnoText(errno);
    return image;
  }
  if (S_ISDIR(st.st_mode)) {
    image.reason = "it is a folder";
    return image;
  }
  image.isDevice = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
  if (!S_ISREG(st.st_mode) && !image.isDevice) {
    image.reason = "it is not a regular file";
    return image;
  }
  // The kind is settled before this open, which would block on a FIFO without a writer.
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  // The length is the offset of the end, since st_size doesn't tell a block device's size.
  in->seekg(0, std::ios::end);
  const std::streamoff end = in->tellg();
  if (!*in || end < 0) {
    image.reason = ErrnoText(errno);
    return image;
  }
  in->seekg(0);
  image.length = static_cast<std::uint64_t>(end);
  image.in = std::move(in);
  return image;
}

}  // namespace zuv::platform
