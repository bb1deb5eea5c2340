#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/files/AlignedBuffer.h"
#include "platform/files/LogicalBlockSize.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"
#include "platform/volumes/DirectIo.h"
#include "platform/volumes/ImageFile.h"

namespace zuv::platform {

namespace {

// The pieces a volume is read in past the caches; a multiple of every logical block size.
constexpr std::size_t kVolumePiece = 1 << 20;

// A block device read past the system's caches, a piece at a time into an aligned buffer that
// serves the reads within it; where the device takes no direct reads after all, through the
// cache, its pages dropped first.
class DirectVolumeSource : public ImageSource {
 public:
  DirectVolumeSource(std::string path, UniqueFd fd, std::uint64_t length)
      : path_(std::move(path)),
        fd_(std::move(fd)),
        length_(length),
        block_(LogicalBlockSize(fd_.Get())),
        piece_(kVolumePiece) {}

  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return length_; }

  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::size_t got = 0;
    while (got < into.size() && offset + got < length_) {
      const std::uint64_t at = offset + got;
      if (at < start_ || at >= start_ + held_) {
        if (Status read = Fill(at / kVolumePiece * kVolumePiece); !read.IsOk()) {
          return {got, read};
        }
        if (at >= start_ + held_) break;  // the device ended early
      }
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(into.size() - got, start_ + held_ - at));
      std::memcpy(into.data() + got, piece_.Data() + (at - start_), n);
      got += n;
    }
    return {got, Status::Ok()};
  }

 private:
  // Reads the piece at `start`, as far as the device goes.
  Status Fill(std::uint64_t start) {
    start_ = start;
    held_ = 0;
    const std::uint64_t left = length_ - start;
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(kVolumePiece, (left + block_ - 1) / block_ * block_));
    while (held_ < wanted) {
      const ssize_t n = ::pread(fd_.Get(), piece_.Data() + held_, wanted - held_,
                                static_cast<off_t>(start + held_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL && direct_ && SetDirect(fd_.Get(), false)) {
        // The device turned the direct read down: its cached pages are dropped once, and it
        // is read through the cache from then on.
        direct_ = false;
        DropCache(fd_.Get());
        continue;
      }
      if (n < 0) return ErrnoFailure(errno);
      if (n == 0) break;
      held_ += static_cast<std::size_t>(n);
    }
    held_ = static_cast<std::size_t>(std::min<std::uint64_t>(held_, left));
    return Status::Ok();
  }

  std::string path_;
  UniqueFd fd_;
  std::uint64_t length_;
  std::size_t block_;
  AlignedBuffer piece_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;  // bytes of the piece at start_ in piece_
  bool direct_ = true;
};

}  // namespace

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

SourceOpening OpenVolumeSource(const std::string& path) {
  const auto unsupported = [&path](const std::string& why) {
    return SourceOpening(Status::Failure(ErrorKind::Unsupported, why).About(path));
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrnoFailure(errno).About(path);
  if (!S_ISBLK(st.st_mode)) return unsupported("it is no block device");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY));
  if (!fd && errno == EINVAL) return unsupported("it takes no direct reads");
  if (!fd) return ErrnoFailure(errno).About(path);
  std::uint64_t length = 0;
  if (::ioctl(fd.Get(), BLKGETSIZE64, &length) != 0) return ErrnoFailure(errno).About(path);
  return SourceOpening(std::make_unique<DirectVolumeSource>(path, std::move(fd), length));
}

}  // namespace zuv::platform
