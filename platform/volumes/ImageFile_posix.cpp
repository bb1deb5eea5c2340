#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "platform/volumes/ImageFile.h"
#include "platform/files/SystemError.h"

namespace zuv::platform {

Result<ImageFile> OpenImageFile(const std::string& path) {
  ImageFile image;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Result<ImageFile>::Error(path, ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return Result<ImageFile>::Error(path, "it is a folder");
  image.isDevice = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
  if (!S_ISREG(st.st_mode) && !image.isDevice) {
    return Result<ImageFile>::Error(path, "it is not a regular file");
  }
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!in->is_open()) return Result<ImageFile>::Error(path, ErrnoText(errno));
  in->seekg(0, std::ios::end);
  const std::streamoff end = in->tellg();
  if (*in && end >= 0) {
    image.length = static_cast<std::uint64_t>(end);
  } else {
    // A file that can't tell its length (as those in /proc can't) is read as far as it goes,
    // and judged by the bytes it holds; a source of another kind stays no image.
    in->clear();
  }
  in->seekg(0);
  if (!*in) return Result<ImageFile>::Error(path, ErrnoText(errno));
  image.in = std::move(in);
  return image;
}

}  // namespace zuv::platform
