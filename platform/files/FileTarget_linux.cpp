/*
 * Chooses by build mode and file type how an image target is opened, and wraps the result in a
 * PosixTarget. In Create mode a regular file or a missing one goes through AtomicFile, while a
 * character device or FIFO is opened as it stands; an update opens what already exists. The two
 * public functions differ only in the unnamed flag, which matters on the AtomicFile path alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileTarget.h"
#include "platform/files/PosixTarget.h"
#include "platform/files/SourceChecks.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform {

namespace {

constexpr const char* kIsADrive = "it is a drive";

TargetOpening OpenNewFile(const std::string& path, bool unnamed) {
  AtomicFileOptions options;
  options.unnamed = unnamed;
  Result<AtomicFile> file = AtomicFile::Create(path, options);
  if (!file) return file.GetStatus();
  return std::make_unique<PosixTarget>(std::move(file).Value());
}

TargetOpening OpenFile(const TargetRequest& request, bool unnamed) {
  const std::string& path = request.path;
  if (request.mode == BuildMode::Create) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // Only a missing file leads on to a new one; another failure, such as a folder that may not
      // be searched, is reported.
      if (errno != ENOENT) return ErrnoFailure(errno);
      return OpenNewFile(path, unnamed);  // perhaps through a dangling link
    }
    if (S_ISBLK(st.st_mode)) return Status::Failure(ErrorKind::IsDrive, kIsADrive);
    if (S_ISREG(st.st_mode)) return OpenNewFile(path, unnamed);
    // A character device or a FIFO is written as it is; a folder fails here.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!fd) return ErrnoFailure(errno);
    return std::make_unique<PosixTarget>(std::move(fd));
  }

  struct stat named {};
  // A failed stat isn't reported here: the open below then gives the reason.
  if (::stat(path.c_str(), &named) == 0 && S_ISBLK(named.st_mode)) {
    return Status::Failure(ErrorKind::IsDrive, kIsADrive);  // not even opened for writing
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd) return ErrnoFailure(errno);
  struct stat st {};
  // Asked again of the open descriptor, because the path may have come to name something else
  // since the stat above.
  if (::fstat(fd.Get(), &st) != 0) return ErrnoFailure(errno);
  if (S_ISBLK(st.st_mode)) return Status::Failure(ErrorKind::IsDrive, kIsADrive);
  if (S_ISREG(st.st_mode)) {
    // Device and inode together identify the file, whatever path each source was opened by.
    if (const ImageSource* source = SourceThatIs(request, st.st_dev, st.st_ino)) {
      return Status::Failure(ErrorKind::SourceOnTarget, "it is the image being written")
          .About(source->Path());
    }
  }
  return std::make_unique<PosixTarget>(std::move(fd));
}

}  // namespace

TargetOpening OpenFileTarget(const TargetRequest& request) {
  return OpenFile(request, true);
}

TargetOpening OpenFileTargetWithNamedTemp(const TargetRequest& request) {
  return OpenFile(request, false);
}

}  // namespace zuv::platform
