#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "BlockEvent.h"
#include "DriveWake.h"

namespace zuv::platform {

bool IsBlockEvent(const char* message, std::size_t size) {
  constexpr std::string_view kBlock = "SUBSYSTEM=block";
  std::size_t at = 0;
  while (at < size) {
    const void* end = std::memchr(message + at, '\0', size - at);
    const std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - (message + at)) : size - at;
    if (std::string_view(message + at, length) == kBlock) return true;
    at += length + 1;
  }
  return false;
}

namespace {

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

Fd OpenUevents() {
  Fd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
  if (socket.Get() < 0) return socket;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Fd();
  }
  return socket;
}

// Waits on a pipe that Stop writes to and on the kernel's uevents.
class UeventWake : public DriveWake {
 public:
  UeventWake(Fd stopRead, Fd stopWrite)
      : stopRead_(std::move(stopRead)), stopWrite_(std::move(stopWrite)), uevents_(OpenUevents()) {}

  Outcome Wait(int milliseconds) override {
    pollfd fds[2] = {{stopRead_.Get(), POLLIN, 0}, {uevents_.Get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, milliseconds);
    if (fds[0].revents != 0) return Outcome::Stop;
    if (ready <= 0 || fds[1].revents == 0) return Outcome::Look;
    bool block = false;
    char message[8192];
    ssize_t got;
    while ((got = ::recv(uevents_.Get(), message, sizeof message, MSG_DONTWAIT)) > 0) {
      block = block || IsBlockEvent(message, static_cast<std::size_t>(got));
    }
    return block ? Outcome::Look : Outcome::Nothing;
  }

  void Stop() override {
    const char byte = 0;
    (void)!::write(stopWrite_.Get(), &byte, 1);
  }

 private:
  Fd stopRead_;
  Fd stopWrite_;
  Fd uevents_;
};

}  // namespace

std::unique_ptr<DriveWake> DriveWake::Open() {
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return Timed();
  return std::make_unique<UeventWake>(Fd(stop[0]), Fd(stop[1]));
}

}  // namespace zuv::platform
