/*
 * Makes blocking calls to the disk service over an sd-bus connection and turns the answers into
 * object trees, descriptors or failures. Call, CallForFd and ManagedObjects take the connection's
 * mutex, have NewCall build the message and Send deliver it; NewCall, Send and CallWithOptions
 * take no lock and rely on their caller's. Shared keeps a cached tree over that connection, under
 * a mutex of its own that is released before the service is asked.
 */
#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/drives/PlainReason.h"
#include "platform/drives/SdBus.h"
#include "platform/drives/UDisks2Connection.h"
#include "platform/drives/UDisks2Messages.h"
#include "platform/files/SystemError.h"

namespace zuv::platform::udisks2 {

namespace {

// The longest a call may wait, password question included.
constexpr std::uint64_t kCallMicroseconds = 10ull * 60 * 1000 * 1000;

// An sd-bus error, freed when it goes.
class BusError {
 public:
  BusError() = default;
  ~BusError() { Sd().error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  sd_bus_error* Get() { return &error_; }
  const sd_bus_error& Ref() const { return error_; }

 private:
  // sd_bus_call expects an unset error on entry, and freeing an unset one does nothing, so the
  // destructor suits both outcomes.
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The service's refusal, with what a person is told of it.
Status BusFailure(const BusError& error, int code) {
  const sd_bus_error& e = error.Ref();
  // `code` is the negative sd-bus result: -16 is worded as errno 16 when the error carries no
  // text. RefusalKind searches this same wording.
  const std::string message = e.message ? e.message : ErrnoText(-code);
  switch (const ErrorKind kind = RefusalKind(e.name ? e.name : "", message)) {
    case ErrorKind::Denied:
      return Status::Failure(kind, "not authorized", -code);
    case ErrorKind::Busy:
      return Status::Failure(kind, kCardBusy, -code);
    case ErrorKind::NoMedium:
      return Status::Failure(kind, kNoCard, -code);
    default:
      return Status::Failure(kind, message, -code);
  }
}

// The bus or the service out of reach, as the system or the bus library said.
Status Unreachable(std::string reason, std::int64_t code = 0) {
  return Status::Failure(ErrorKind::Unavailable, std::move(reason), code).Worded(kUnreachable);
}

}  // namespace

void BusUnref::operator()(sd_bus* bus) const {
  Sd().flush_close_unref(bus);
}
void MessageUnref::operator()(sd_bus_message* message) const {
  Sd().message_unref(message);
}
void SlotUnref::operator()(sd_bus_slot* slot) const {
  Sd().slot_unref(slot);
}

Result<Bus> OpenSystemBus() {
  sd_bus* bus = nullptr;
  const int r = Sd().open_system(&bus);
  if (r < 0) return Unreachable(ErrnoText(-r), -r);
  return Bus(bus);
}

Result<std::unique_ptr<Connection>> Connection::Open() {
  Result<Bus> bus = OpenSystemBus();
  if (!bus) return bus.GetStatus();
  const int r = Sd().set_allow_interactive_authorization(bus->get(), 1);
  if (r < 0) return Unreachable(ErrnoText(-r), -r);
  return std::unique_ptr<Connection>(new Connection(std::move(*bus)));
}

Result<Objects> Connection::ManagedObjects(std::uint64_t timeout) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result<Message> call =
      NewCall(kManager, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
  if (!call) return call.GetStatus();
  Result<Message> reply = Send(*call, timeout);
  if (!reply) return reply.GetStatus();
  Result<Objects> objects = ReadObjects(reply->get());
  if (!objects) return Unreachable(objects.Reason(), objects.SystemCode());
  return objects;
}

bool Connection::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Sd().is_open(bus_.get()) > 0;
}

Status Connection::Call(const std::string& path, const char* interface, const char* method) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result<Message> reply = CallWithOptions(path, interface, method);
  return reply ? Status::Ok() : reply.GetStatus();
}

Result<UniqueFd> Connection::CallForFd(const std::string& path, const char* interface,
                                       const char* method, const char* mode,
                                       Interaction interaction) {
  std::lock_guard<std::mutex> lock(mutex_);
  Result<Message> reply = CallWithOptions(path, interface, method, mode, interaction);
  if (!reply) return reply.GetStatus();
  int received = -1;
  const int r = Sd().message_read(reply->get(), "h", &received);
  if (r < 0) return ErrnoFailure(-r);
  // The message owns the descriptor read from it and closes it when `reply` goes, so the caller
  // gets a duplicate. Numbering from 3 keeps clear of the standard streams.
  UniqueFd fd(::fcntl(received, F_DUPFD_CLOEXEC, 3));
  if (!fd) return ErrnoFailure(errno);
  return fd;
}

Result<Message> Connection::NewCall(const char* path, const char* interface, const char* method,
                                    Interaction interaction) {
  sd_bus_message* call = nullptr;
  int r = Sd().message_new_method_call(bus_.get(), &call, kService, path, interface, method);
  if (r < 0) return ErrnoFailure(-r);
  // Owned before the next step that can fail, so an early return drops the message.
  Message owned(call);
  const int ask = interaction == Interaction::MayAsk ? 1 : 0;
  if ((r = Sd().message_set_allow_interactive_authorization(call, ask)) < 0) {
    return ErrnoFailure(-r);
  }
  return owned;
}

Result<Message> Connection::Send(const Message& call, std::uint64_t timeout) {
  BusError error;
  sd_bus_message* reply = nullptr;
  const int r = Sd().call(bus_.get(), call.get(), timeout, error.Get(), &reply);
  Message owned(reply);
  if (r < 0) return BusFailure(error, r);
  return owned;
}

Result<Message> Connection::CallWithOptions(const std::string& path, const char* interface,
                                            const char* method, const char* mode,
                                            Interaction interaction) {
  Result<Message> call = NewCall(path.c_str(), interface, method, interaction);
  if (!call) return call;
  // Let polkit ask, unless it may not.
  const int quiet = interaction == Interaction::Never ? 1 : 0;
  // The number before the first key counts the dictionary entries that follow, each a key, a type
  // and a value; sd-bus reads exactly that many, so it must change with the list. On a block
  // device, O_EXCL without O_CREAT makes the open fail with EBUSY while the system has it in use,
  // as when mounted.
  const int r =
      mode ? Sd().message_append(call->get(), "sa{sv}", mode, 2, "auth.no_user_interaction", "b",
                                 quiet, "flags", "i", O_EXCL)
           : Sd().message_append(call->get(), "a{sv}", 1, "auth.no_user_interaction", "b", quiet);
  if (r < 0) return ErrnoFailure(-r);
  return Send(*call, kCallMicroseconds);
}

// The first call settles for the tree already held unless it is marked outdated; later ones ask
// the service again. A call of Latest uses up that first showing too. Null when the service can't
// be read.
std::shared_ptr<const Objects> Shared::Fresh() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    const bool first = !shown;
    shown = true;
    if (first && !outdated) return snapshot;
  }
  // The lock has ended by here: Take locks the same mutex, which is not recursive.
  return Take();
}

std::shared_ptr<const Objects> Shared::Latest() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    shown = true;
    if (!outdated) return snapshot;
  }
  return Take();
}

// Only sets a mark; the next Latest or Fresh does the reading.
void Shared::Outdated() {
  std::lock_guard<std::mutex> lock(mutex);
  outdated = true;
}

// On failure the old tree and the outdated mark stay as they were, so Latest tries again while the
// mark is set.
std::shared_ptr<const Objects> Shared::Take() {
  Result<Objects> objects = connection->ManagedObjects(kListMicroseconds);
  if (!objects) return nullptr;
  auto taken = std::make_shared<const Objects>(std::move(*objects));
  // Locked only after the bus call, so Outdated needn't wait for a slow service. Replacing the
  // pointer leaves the former tree intact for whoever still holds it.
  std::lock_guard<std::mutex> lock(mutex);
  snapshot = taken;
  outdated = false;
  return taken;
}

}  // namespace zuv::platform::udisks2
