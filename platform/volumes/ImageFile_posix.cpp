#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"
#include "platform/volumes/ImageFile.h"

namespace zuv::platform {

Result<ImageFile> OpenImageFile(const std::string& path) {
  ImageFile image;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrnoFailure(errno).About(path);
  if (S_ISDIR(st.st_mode))
    return Status::Failure(ErrorKind::IsFolder, "it is a folder").About(path);
  image.isDevice = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
  if (!S_ISREG(st.st_mode) && !image.isDevice) {
    return Status::Failure(ErrorKind::NotRegularFile, "it is not a regular file").About(path);
  }
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!in->is_open()) return ErrnoFailure(errno).About(path);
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
  if (!*in) return ErrnoFailure(errno).About(path);
  image.in = std::move(in);
  return image;
}

void ForgetCachedPages(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd) ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace zuv::platform
