/*
 * Writes an image to a descriptor that belongs either to a new file, held by an AtomicFile, or to
 * something opened in place; Fd() picks the one in use for writing, copying and syncing.
 * CopyFileRange has the kernel move bytes straight from a source's descriptor, and reports nothing
 * copied where that can't be done. Commit comes last, as it gives up the AtomicFile or closes the
 * descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "platform/files/PosixTarget.h"
#include "platform/files/SystemError.h"
#include "platform/files/WriteAll.h"

namespace zuv::platform {

namespace {

bool IsRegular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

PosixTarget::PosixTarget(UniqueFd fd) : NativeFileTarget(std::move(fd)) {
  rangeCopyWorks_ = IsRegular(Fd());
}

PosixTarget::PosixTarget(AtomicFile file) : NativeFileTarget(std::move(file)) {
  rangeCopyWorks_ = IsRegular(Fd());
}

int PosixTarget::Fd() const {
  return file_ ? static_cast<int>(file_->NativeHandle()) : inPlace_.Get();
}

Status PosixTarget::Write(std::span<const std::uint8_t> bytes) {
  return WriteAll(Fd(), bytes.data(), bytes.size());
}

ImageTarget::RangeCopy PosixTarget::CopyFileRange(ImageSource& source, std::uint64_t offset,
                                                  std::uint64_t length) {
  const int sourceFd = static_cast<int>(source.NativeHandle());
  if (!rangeCopyWorks_ || sourceFd < 0) return {};
  loff_t from = static_cast<loff_t>(offset);
  std::uint64_t copied = 0;
  while (copied < length) {
    const ssize_t n = CopyRange(sourceFd, &from, static_cast<std::size_t>(length - copied));
    if (n < 0 && errno == EINTR) continue;
    // A refusal counts as "can't copy here" only before the first byte. Once some bytes are in the
    // target, the same error is a real failure, returned with the count so far.
    if (n < 0 && copied == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
         errno == EBADF)) {
      rangeCopyWorks_ = false;  // not between these two files: the builder writes instead
      return {};
    }
    if (n < 0) return {copied, ErrnoFailure(errno)};
    if (n == 0) break;  // the source ended early
    copied += static_cast<std::uint64_t>(n);
  }
  // Fills the last 512-byte block with zeros: after 1000 bytes, 1000 % 512 is 488, so 24 zeros
  // follow. The count returned leaves them out.
  if (const std::size_t partial = copied % 512; partial != 0) {
    static const std::uint8_t zeros[512] = {};
    return {copied, Write({zeros, 512 - partial})};
  }
  return {copied, Status::Ok()};
}

ssize_t PosixTarget::CopyRange(int from, loff_t* offset, std::size_t length) {
  // The null offset makes the kernel write at the target's own position and advance it; the source
  // is read at `*offset`, its own position untouched.
  return ::copy_file_range(from, offset, Fd(), nullptr, length, 0);
}

Status PosixTarget::Sync() {
  // Character devices and pipes cannot be synced; they say so with EINVAL or EROFS.
  if (::fsync(Fd()) != 0 && errno != EINVAL && errno != EROFS) return ErrnoFailure(errno);
  return Status::Ok();
}

Status PosixTarget::Commit() {
  if (file_) {
    Status committed = file_->Commit();
    // Dropped whether or not the commit succeeded, so the new file can't be committed twice.
    file_.reset();
    return committed;
  }
  Status synced = Sync();
  if (!synced.IsOk()) return synced;
  return inPlace_.Close();
}

}  // namespace zuv::platform
