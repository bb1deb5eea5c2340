/*
 * Makes the hand-over folder with mkdtemp, and opens a handed-over file by name once, judging it
 * by fstat on that descriptor. The checks go from the file's type through its link count, owner
 * and write bits to its length, and the first that fails gives the reason. A file that passes is
 * wrapped with its descriptor and the length, device and inode seen then. Reading is bounded by
 * that length, and a later comparison uses the device and inode, not the path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/files/HandOver.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform {

namespace {

class PosixHandedOver : public HandedOverFile {
 public:
  PosixHandedOver(UniqueFd fd, std::uint64_t length, dev_t device, ino_t inode)
      : fd_(std::move(fd)), length_(length), device_(device), inode_(inode) {}

  std::uint64_t Length() const override { return length_; }

  Result<std::string> ReadAll() override {
    std::string text(static_cast<std::size_t>(length_), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      // The offset comes from `got`, not from the descriptor's position, and a short read is
      // carried on: with 10 bytes wanted and 4 read, the next call asks for 6 at offset 4.
      const ssize_t n =
          ::pread(fd_.Get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoFailure(errno);
      // The file has become shorter since it was checked; the text is cut to what was read.
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
  }

  Status Append(const std::string& text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      // A write may take only part of the text, so the rest goes in the next pass; O_APPEND puts
      // each part at the file's current end.
      const ssize_t n = ::write(fd_.Get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoFailure(errno);
      done += static_cast<std::size_t>(n);
    }
    return Status::Ok();
  }

  bool IsSameFile(const ImageSource& opened) const override {
    struct stat st {};
    return ::fstat(static_cast<int>(opened.NativeHandle()), &st) == 0 && st.st_dev == device_ &&
           st.st_ino == inode_;
  }

 private:
  UniqueFd fd_;
  std::uint64_t length_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace

Result<std::string> MakePrivateFolder() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return Status::Failure(ErrorKind::NotFound, error.message());
  std::string pattern = (temp / "zuvimage-hand-over-XXXXXX").string();
  // mkdtemp writes the name over the X's, so it gets a writable copy ending in a null; `pattern`
  // stays whole for the error.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return ErrnoFailure(errno).About(pattern);
  return std::string(name.data());
}

Result<std::unique_ptr<HandedOverFile>> OpenHandedOver(const std::string& path, HandOverUse use,
                                                       std::uint64_t maxLength) {
  const int mode = use == HandOverUse::Read ? O_RDONLY : O_WRONLY | O_APPEND;
  // O_NOFOLLOW makes a link as the last part of the path fail with ELOOP. O_NONBLOCK keeps a FIFO
  // from holding up the open before the type check can refuse it.
  UniqueFd fd(::open(path.c_str(), mode | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ELOOP) return Status::Failure(ErrorKind::Denied, "it is a link").About(path);
    return ErrnoFailure(errno).About(path);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return ErrnoFailure(errno).About(path);
  const auto refuse = [&](ErrorKind kind, const char* why) {
    return Status::Failure(kind, why).About(path);
  };
  if (!S_ISREG(st.st_mode)) return refuse(ErrorKind::NotRegularFile, "it is not a regular file");
  if (st.st_nlink != 1) return refuse(ErrorKind::Denied, "it has more than one name");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return refuse(ErrorKind::Denied, "it belongs to another user");
  }
  // Either bit is enough to refuse: mode 0644 passes, 0664 and 0646 don't.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse(ErrorKind::Denied, "others may change it");
  }
  if (static_cast<std::uint64_t>(st.st_size) > maxLength) {
    return refuse(ErrorKind::TooLarge, "it is longer than such a file can be");
  }
  return std::unique_ptr<HandedOverFile>(std::make_unique<PosixHandedOver>(
      std::move(fd), static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino));
}

}  // namespace zuv::platform
