/*
 * Watches the drive list from a thread that polls a stop pipe and the kernel's uevent socket,
 * reading the list again on a block event or when the time is up. A list that differs from the
 * last is kept and reported. The constructor sets up both descriptors before the thread starts;
 * the destructor signals, joins and only then closes them.
 */
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "DriveWatch.h"

namespace zuv::platform {

namespace {

constexpr int kRescanMilliseconds = 2000;

// Compares by position, so the same volumes in another order count as a change.
bool SameVolumes(const std::vector<RemovableVolume>& a, const std::vector<RemovableVolume>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].device != b[i].device || a[i].size != b[i].size || a[i].label != b[i].label ||
        a[i].mountPoints != b[i].mountPoints) {
      return false;
    }
  }
  return true;
}

// Whether a kernel uevent ("ACTION@DEVPATH\0KEY=VALUE\0...") is about a block device.
bool IsBlockEvent(const char* message, std::size_t size) {
  // strlen and strcmp need a zero at or after the message's end; Run writes one behind what it
  // received.
  for (std::size_t at = 0; at < size; at += std::strlen(message + at) + 1) {
    if (std::strcmp(message + at, "SUBSYSTEM=block") == 0) return true;
  }
  return false;
}

class RescanWatch : public DriveService::Watch {
 public:
  RescanWatch(std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed)
      : list_(std::move(list)), changed_(std::move(changed)), last_(list_()) {
    // With -1 in both ends, poll ignores the pipe and the destructor skips the write; stopping
    // then rests on the flag alone.
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    // Kernel uevents, where this process may receive them (not in every container).
    uevents_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (uevents_ >= 0) {
      sockaddr_nl address{};
      address.nl_family = AF_NETLINK;
      address.nl_groups = 1;
      if (::bind(uevents_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(uevents_);
        uevents_ = -1;
      }
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~RescanWatch() override {
    if (stop_[1] >= 0) {
      const char byte = 0;
      (void)!::write(stop_[1], &byte, 1);
    }
    stopping_ = true;
    // Joined before the descriptors are closed, so the thread can't poll or read a number that the
    // process has since given to another file.
    thread_.join();
    for (int fd : {stop_[0], stop_[1], uevents_}) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  void Run() {
    while (!stopping_) {
      pollfd fds[2] = {{stop_[0], POLLIN, 0}, {uevents_, POLLIN, 0}};
      // Without a pipe nothing interrupts poll, so it returns after at most 200 ms to test
      // stopping_; the list is then read that often as well.
      const int ready = ::poll(fds, 2, stop_[0] < 0 ? 200 : kRescanMilliseconds);
      if (stopping_ || (fds[0].revents & POLLIN)) return;
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        bool block = false;
        char message[8192];
        ssize_t got;
        // One byte is held back for the closing zero: a full read of 8191 bytes puts it at index
        // 8191, the last one.
        while ((got = ::recv(uevents_, message, sizeof message - 1, MSG_DONTWAIT)) > 0) {
          message[got] = '\0';
          block = block || IsBlockEvent(message, static_cast<std::size_t>(got));
        }
        // Events of other subsystems don't cause a read of the list.
        if (!block) continue;
      }
      std::vector<RemovableVolume> now = list_();
      if (SameVolumes(now, last_)) continue;
      last_ = std::move(now);
      changed_();
    }
  }

  std::function<std::vector<RemovableVolume>()> list_;
  std::function<void()> changed_;
  std::vector<RemovableVolume> last_;
  int stop_[2] = {-1, -1};
  int uevents_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DriveService::Watch> WatchByRescan(
    std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed) {
  return std::make_unique<RescanWatch>(std::move(list), std::move(changed));
}

}  // namespace zuv::platform
