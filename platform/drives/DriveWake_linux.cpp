/*
 * Wakes a drive watcher when the kernel announces a block device, when the time runs out or when
 * it is told to stop. Open makes a pipe for Stop, and UeventWake adds a netlink socket; Wait polls
 * both together. Without a pipe, Open falls back on Timed.
 */
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/drives/BlockEvent.h"
#include "platform/drives/DriveWake.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform {

// A message is a run of strings parted by zero bytes, and one of them must equal kBlock in full.
// For "add@/x" followed by "SUBSYSTEM=block", the first length is 6, so `at` moves to 7, where the
// match is found. A last string without its zero is measured up to `size`.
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

UniqueFd OpenUevents() {
  UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
  // A failed socket isn't fatal: poll skips a negative descriptor and leaves its revents at 0, so
  // Wait goes on with the pipe and the timeout.
  if (socket.Get() < 0) return socket;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return socket;
}

// Waits on a pipe that Stop writes to and on the kernel's uevents.
class UeventWake : public DriveWake {
 public:
  UeventWake(UniqueFd stopRead, UniqueFd stopWrite)
      : stopRead_(std::move(stopRead)), stopWrite_(std::move(stopWrite)), uevents_(OpenUevents()) {}

  Outcome Wait(int milliseconds) override {
    pollfd fds[2] = {{stopRead_.Get(), POLLIN, 0}, {uevents_.Get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, milliseconds);
    // Checked first so that stopping wins over device news. The byte in the pipe is never read, so
    // later calls return Stop as well.
    if (fds[0].revents != 0) return Outcome::Stop;
    // A timeout or a failed poll, an interrupted one included, counts as a reason to look.
    if (ready <= 0 || fds[1].revents == 0) return Outcome::Look;
    bool block = false;
    char message[8192];
    ssize_t got;
    // Takes all that is queued, so a burst of events leads to one look; MSG_DONTWAIT ends the loop
    // once the queue is empty instead of blocking.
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
  UniqueFd stopRead_;
  UniqueFd stopWrite_;
  UniqueFd uevents_;
};

}  // namespace

std::unique_ptr<DriveWake> DriveWake::Open() {
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return Timed();
  return std::make_unique<UeventWake>(UniqueFd(stop[0]), UniqueFd(stop[1]));
}

}  // namespace zuv::platform
