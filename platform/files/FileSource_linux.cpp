#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <span>

#include "platform/files/FileSource.h"
#include "platform/files/NativeFileSource.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform {

namespace {

// One image holds up to about 600 sources, all open at once from the measuring pass to the end
// of the copy, and the system's usual soft limit of 1024 open files leaves little room beside
// that: the soft limit is raised to the hard one, once, for the whole process.
void RaiseOpenFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

// A file not in the cache comes off the disk fastest in reads of this size: each returns once its
// own pages are in, while the system goes on reading ahead; one read of a whole MiB waits for
// all of it, and the disk then idles while the bytes are written.
constexpr std::size_t kReadPiece = 128 << 10;

class FileSource : public NativeFileSource<UniqueFd> {
 public:
  using NativeFileSource::NativeFileSource;

  std::intptr_t NativeHandle() const override { return file_.Get(); }

  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::uint8_t* data = into.data();
    std::size_t size = into.size();
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(file_.Get(), data + got, std::min(size - got, kReadPiece),
                                static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {got, ErrnoFailure(errno).About(Path())};
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {got, Status::Ok()};
  }
};

}  // namespace

SourceOpening OpenFileSource(const std::string& path) {
  RaiseOpenFileLimit();
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is then refused.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return ErrnoFailure(errno).About(path);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return ErrnoFailure(errno).About(path);
  if (S_ISDIR(st.st_mode))
    return Status::Failure(ErrorKind::IsFolder, "it is a folder").About(path);
  if (!S_ISREG(st.st_mode)) {
    return Status::Failure(ErrorKind::NotRegularFile, "it is not a regular file").About(path);
  }
  // O_NONBLOCK stays: it changes nothing for a regular file. No read-ahead advice: the system's
  // own, with reads of kReadPiece, keeps a cold disk busier than a doubled window does.
  return std::unique_ptr<ImageSource>(
      std::make_unique<FileSource>(std::move(fd), path, static_cast<std::uint64_t>(st.st_size)));
}

}  // namespace zuv::platform
