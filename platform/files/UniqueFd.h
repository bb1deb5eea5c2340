// The one owner of a POSIX file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zuv::platform {

// Owns a descriptor and closes it when it goes; movable, not copyable. Empty holds -1.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  // Takes `fd`, which may be -1 (as a failed open returns).
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const noexcept { return fd_; }
  bool IsOpen() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return IsOpen(); }

  // Gives the descriptor up without closing it; this is then empty.
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (a failure to close is lost: use Close where it matters) and
  // takes `fd`.
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
      const int saved = errno;  // a close in passing leaves the caller's errno alone
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  // Closes now: 0, or the errno that close gave (the descriptor is gone either way, as close
  // can't be retried). An empty owner gives 0.
  int Close() noexcept {
    if (fd_ < 0) return 0;
    return ::close(Release()) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace zuv::platform
