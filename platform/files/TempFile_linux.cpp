/*
 * Keeps bytes in a file of the temporary folder that has no name, so the system frees it once its
 * last descriptor closes. Append passes length_ as the place to write and ReadAt names its own
 * offset, so reads and appends can alternate without seeking. length_ also bounds what can be
 * read.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>

#include "platform/files/NativeFileSource.h"
#include "platform/files/SystemError.h"
#include "platform/files/TempFile.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/WriteAll.h"

namespace zuv::platform {
namespace {

class PosixTempFile : public TempFile {
 public:
  PosixTempFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return length_; }
  std::intptr_t NativeHandle() const override { return fd_.Get(); }

  Status Append(const std::uint8_t* data, std::size_t size) override {
    const Status written = WriteAll(fd_.Get(), data, size, length_);
    // Grows only after the whole write succeeded: bytes of a failed Append stay out of reach, and
    // the next Append starts at the same place.
    if (written.IsOk()) length_ += size;
    return written;
  }

  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::uint8_t* data = into.data();
    std::size_t size = into.size();
    std::size_t got = 0;
    // Stops at the written length: with 100 bytes written, 20 asked for at offset 90 give 10 and
    // an Ok status.
    while (got < size && offset + got < length_) {
      const ssize_t n =
          ::pread(fd_.Get(), data + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        return {got, ErrnoFailure(errno)};
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {got, Status::Ok()};
  }

 private:
  UniqueFd fd_;
  std::string path_;
  std::uint64_t length_ = 0;
};

}  // namespace

Result<std::unique_ptr<TempFile>> CreateTempFile(std::string path) {
  std::error_code failed;
  const std::string folder = std::filesystem::temp_directory_path(failed).string();
  if (failed)
    return Result<std::unique_ptr<TempFile>>::Failure(ErrorKind::NotFound, failed.message());
  // O_TMPFILE takes the folder, not a file name, and makes a file that never appears in it.
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // EISDIR is what a kernel that doesn't know O_TMPFILE answers, as it sees a folder opened for
  // writing.
  if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files on this file system: a named one, its name removed at once.
    std::string name = folder + "/zuv-member-XXXXXX";
    // mkostemp writes the chosen characters over the X's in `name`, so the unlink below gets the
    // real name.
    fd.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd) ::unlink(name.c_str());
  }
  if (!fd) {
    return Result<std::unique_ptr<TempFile>>(ErrnoFailure(errno));
  }
  return std::unique_ptr<TempFile>(std::make_unique<PosixTempFile>(std::move(fd), std::move(path)));
}

}  // namespace zuv::platform
