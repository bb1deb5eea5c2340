/*
 * Owns a raw descriptor and puts an image through it: plain writes loop until the buffer is used
 * up, and ranges are copied inside the kernel while rangeCopyWorks_ stays true. Commit syncs, then
 * closes; the destructor closes what is still open. Failure reads errno, so it has to run before
 * another call changes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BuildImage.h"
#include "PosixTarget.h"

namespace zuv::platform {

PosixTarget::PosixTarget(int fd) : fd_(fd) {
  struct stat st {};
  rangeCopyWorks_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

PosixTarget::~PosixTarget() {
  if (fd_ >= 0) ::close(fd_);
}

Status PosixTarget::Failure() {
  return Status::Error(message::kCouldNotWriteOutput, std::strerror(errno));
}

Status PosixTarget::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Failure();
    // A write that takes nothing sets no errno, so one is supplied for the message; looping on
    // instead might never end.
    if (written == 0) {
      errno = ENOSPC;
      return Failure();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return Status::Ok();
}

ImageTarget::RangeCopy PosixTarget::CopyFileRange(ImageSource& source, std::uint64_t offset,
                                                  std::uint64_t length) {
  const int sourceFd = static_cast<int>(source.NativeHandle());
  if (!rangeCopyWorks_ || sourceFd < 0) return {};
  loff_t from = static_cast<loff_t>(offset);
  std::uint64_t copied = 0;
  while (copied < length) {
    const ssize_t n = ::copy_file_range(sourceFd, &from, fd_, nullptr, length - copied, 0);
    if (n < 0 && errno == EINTR) continue;
    // With bytes already copied, the same errors are real failures, because starting the range
    // over would write those bytes twice.
    if (n < 0 && copied == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
         errno == EBADF)) {
      rangeCopyWorks_ = false;  // not between these two files: the builder writes instead
      return {};
    }
    if (n < 0) return {copied, Failure()};
    if (n == 0) break;  // the source ended early
    copied += static_cast<std::uint64_t>(n);
  }
  // 1300 bytes copied are two blocks and 276 bytes, so 236 zeros complete the third; the count
  // returned stays 1300.
  if (const std::size_t partial = copied % 512; partial != 0) {
    static const std::uint8_t zeros[512] = {};
    return {copied, Write(zeros, 512 - partial)};
  }
  return {copied, Status::Ok()};
}

Status PosixTarget::Sync() {
  // Character devices and pipes cannot be synced; they say so with EINVAL or EROFS.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return Failure();
  return Status::Ok();
}

Status PosixTarget::Close() {
  const int fd = fd_;
  // Cleared before the close, whatever its outcome, so that the destructor can't close a number
  // that may by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return Failure();
  return Status::Ok();
}

Status PosixTarget::Commit() {
  Status synced = Sync();
  // After a failed sync the descriptor stays in fd_, and the destructor closes it.
  if (!synced.IsOk()) return synced;
  return Close();
}

}  // namespace zuv::platform
