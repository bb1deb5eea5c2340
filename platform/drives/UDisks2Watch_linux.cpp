#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/drives/SdBus.h"
#include "platform/drives/UDisks2Watch.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform::udisks2 {

namespace {

constexpr const char* kWentAway = "the disk service went away";
constexpr const char* kNoNews = "the disk service sends no news of the drives";

// The watch can't follow the service any more: said as the user sees it, why, and the bus
// library's code where it gave one.
Status Lost(const char* what, std::string reason, std::int64_t code = 0) {
  return Status::Failure(ErrorKind::Unavailable, std::move(reason), code).Worded(what);
}

class SignalWatch : public DriveService::Watch {
 public:
  SignalWatch(std::shared_ptr<Shared> shared, std::function<void()> changed,
              std::function<void(const Status&)> stopped)
      : shared_(std::move(shared)), changed_(std::move(changed)), stopped_(std::move(stopped)) {
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) == 0) {
      stopRead_.Reset(stop[0]);
      stopWrite_.Reset(stop[1]);
    }
    // Before this returns, so that no news after it is missed; a refusal is told on the thread.
    Status subscribed = Subscribe();
    thread_ = std::thread([this, subscribed] { Run(subscribed); });
  }
  ~SignalWatch() override {
    stopping_ = true;
    const char byte = 0;
    (void)!::write(stopWrite_.Get(), &byte, 1);
    thread_.join();
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  static int OnChange(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<SignalWatch*>(self)->pending_ = true;
    return 0;
  }
  // NameOwnerChanged for the service's name: an empty new owner is the service gone.
  static int OnOwner(sd_bus_message* message, void* self, sd_bus_error*) {
    const char* name = nullptr;
    const char* from = nullptr;
    const char* to = nullptr;
    if (Sd().message_read(message, "sss", &name, &from, &to) >= 0 && to && *to == '\0') {
      static_cast<SignalWatch*>(self)->gone_ = true;
    }
    return 0;
  }

  // The match rules for the news a drive list needs; a failed one fails the watch.
  Status Subscribe() {
    Result<Bus> bus = OpenSystemBus();
    if (!bus) return bus.GetStatus();
    bus_ = std::move(*bus);
    for (const char* member : {"InterfacesAdded", "InterfacesRemoved"}) {
      sd_bus_slot* slot = nullptr;
      const int r = Sd().match_signal(bus_.get(), &slot, kService, kManager,
                                      "org.freedesktop.DBus.ObjectManager", member, OnChange, this);
      if (r < 0) return Lost(kNoNews, ErrnoText(-r), -r);
      slots_.emplace_back(slot);
    }
    // A card put into a reader that is already there changes the drive's and block's
    // properties; the service's name losing its owner is the service gone.
    const std::pair<const char*, sd_bus_message_handler_t> rules[] = {
        {"type='signal',sender='org.freedesktop.UDisks2',"
         "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
         "path_namespace='/org/freedesktop/UDisks2'",
         OnChange},
        {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
         "member='NameOwnerChanged',arg0='org.freedesktop.UDisks2'",
         OnOwner}};
    for (const auto& [rule, handler] : rules) {
      sd_bus_slot* slot = nullptr;
      const int r = Sd().add_match(bus_.get(), &slot, rule, handler, this);
      if (r < 0) return Lost(kNoNews, ErrnoText(-r), -r);
      slots_.emplace_back(slot);
    }
    return Status::Ok();
  }

  // Until stopped (Ok) or the service is lost (the reason).
  Status Follow() {
    while (!gone_) {
      int r;
      while ((r = Sd().process(bus_.get(), nullptr)) > 0) {
      }
      if (r < 0) return Lost(kWentAway, ErrnoText(-r), -r);
      if (gone_) break;
      if (pending_) {
        pending_ = false;
        shared_->Outdated();
        changed_();
      }
      const int fd = Sd().get_fd(bus_.get());
      const int events = Sd().get_events(bus_.get());
      if (fd < 0 || events < 0) {
        const int error = -(fd < 0 ? fd : events);
        return Lost(kWentAway, ErrnoText(error), error);
      }
      pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {stopRead_.Get(), POLLIN, 0}};
      // Without the pipe, a look every 200 ms for the destructor's wish.
      ::poll(fds, stopRead_ ? 2 : 1, stopRead_ ? -1 : 200);
      if (fds[1].revents != 0 || stopping_) return Status::Ok();
    }
    return Lost(kWentAway, "it left the bus");
  }

  void Run(Status status) {
    if (status.IsOk()) status = Follow();
    if (status.IsOk()) return;
    slots_.clear();
    bus_.reset();
    shared_->lost = true;
    if (stopped_) stopped_(status);
    rescan_ = shared_->direct->WatchChanges(changed_);
  }

  std::shared_ptr<Shared> shared_;
  std::function<void()> changed_;
  std::function<void(const Status&)> stopped_;
  Bus bus_;
  std::vector<Slot> slots_;
  UniqueFd stopRead_;
  UniqueFd stopWrite_;
  std::atomic<bool> stopping_{false};
  bool pending_ = false;
  bool gone_ = false;
  std::unique_ptr<DriveService::Watch> rescan_;  // the direct list's, once the service is lost
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DriveService::Watch> WatchSignals(std::shared_ptr<Shared> shared,
                                                  std::function<void()> changed,
                                                  std::function<void(const Status&)> stopped) {
  return std::make_unique<SignalWatch>(std::move(shared), std::move(changed), std::move(stopped));
}

}  // namespace zuv::platform::udisks2
