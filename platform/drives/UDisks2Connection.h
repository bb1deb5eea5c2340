// The connection to the UDisks2 service on the system bus that a drive list, its watches and
// its openers share, and the owners of what sd-bus hands out (loaded on demand, SdBus.h).
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "image/Status.h"
#include "platform/drives/DirectDriveService.h"
#include "platform/drives/DriveService.h"
#include "platform/drives/UDisks2Objects.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform::udisks2 {

inline constexpr const char* kService = "org.freedesktop.UDisks2";
inline constexpr const char* kManager = "/org/freedesktop/UDisks2";
inline constexpr const char* kUnreachable = "the disk service can't be reached";
// The list alone asks no question: a service that doesn't answer in this time is taken as none.
inline constexpr std::uint64_t kListMicroseconds = 10ull * 1000 * 1000;

struct BusUnref {
  void operator()(sd_bus* bus) const;
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
struct MessageUnref {
  void operator()(sd_bus_message* message) const;
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const;
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// A connection of its own to the system bus; fails with kUnreachable and the system's reason.
Result<Bus> OpenSystemBus();

// The one connection to the service that a drive list and its writes share; calls wait for
// each other, a password question included. Needs LoadSdBus().
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> Open();

  // Every object of the service, waiting at most `timeout` microseconds.
  Result<Objects> ManagedObjects(std::uint64_t timeout);

  // Whether the bus is still there: once it went, no call can answer.
  bool IsOpen();

  // Calls a method taking only the options (polkit may ask the user).
  Status Call(const std::string& path, const char* interface, const char* method);

  // The same for a method that answers with a descriptor: a duplicate of it, for the caller to
  // own. With `mode`, the method is OpenDevice, which takes the mode ("rw") before the options,
  // and the device is opened exclusively. With Interaction::Never, polkit refuses rather than
  // asking the user.
  enum class Interaction { MayAsk, Never };
  Result<UniqueFd> CallForFd(const std::string& path, const char* interface, const char* method,
                             const char* mode = nullptr,
                             Interaction interaction = Interaction::MayAsk);

 private:
  explicit Connection(Bus bus) : bus_(std::move(bus)) {}

  Result<Message> NewCall(const char* path, const char* interface, const char* method,
                          Interaction interaction = Interaction::MayAsk);
  Result<Message> Send(const Message& call, std::uint64_t timeout);
  Result<Message> CallWithOptions(const std::string& path, const char* interface,
                                  const char* method, const char* mode = nullptr,
                                  Interaction interaction = Interaction::MayAsk);

  std::mutex mutex_;
  Bus bus_;
};

// What the service and its watches and openers share: the one connection, the latest snapshot
// of the service's objects, and what takes over once the service is lost.
struct Shared {
  explicit Shared(std::unique_ptr<Connection> c, Objects first)
      : connection(std::move(c)), snapshot(std::make_shared<const Objects>(std::move(first))) {}

  // The objects for a list: those read when connecting, the first time and unless news came
  // since (Outdated); afresh after. Null when the service didn't answer.
  std::shared_ptr<const Objects> Fresh();
  // The objects for an opener: those of the latest list, so that a write and its read-back are
  // judged by what was listed, unless news came since. Null when the service didn't answer.
  std::shared_ptr<const Objects> Latest();
  // A watch saw the service's objects change.
  void Outdated();
  // The service's objects read afresh, kept as the snapshot. Null when the service didn't
  // answer.
  std::shared_ptr<const Objects> Take();

  std::unique_ptr<Connection> connection;
  std::mutex mutex;  // guards snapshot, shown and outdated
  std::shared_ptr<const Objects> snapshot;
  bool shown = false;             // a list has had the snapshot read when connecting
  bool outdated = false;          // news came after the snapshot was read
  std::atomic<bool> lost{false};  // from then on the direct service answers
  const std::unique_ptr<DriveService> direct = MakeDirectDriveService();
};

}  // namespace zuv::platform::udisks2
