// The drives as the UDisks2 service on the system bus gives them, reached through sd-bus. The
// service unmounts and opens a volume for the user, asking polkit (and through it the user, for
// the password) whether that is allowed.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "DriveWatch.h"
#include "SourceChecks.h"
#include "SystemDisk.h"
#include "UDisks2DriveService.h"
#include "VerifyTarget.h"
#include "VolumeTarget.h"

namespace zuv::platform {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
// The longest a call may wait, password question included.
constexpr std::uint64_t kCallMicroseconds = 10ull * 60 * 1000 * 1000;
// The list alone asks no question: a service that doesn't answer in this time is taken as none.
constexpr std::uint64_t kListMicroseconds = 10ull * 1000 * 1000;

// One property value, whichever of its fields the D-Bus type fills.
struct Value {
  std::string text;                // s, o, ay (up to its NUL)
  std::vector<std::string> texts;  // as, ao, aay
  std::uint64_t number = 0;        // integer types
  bool flag = false;               // b
};
using Properties = std::map<std::string, Value>;
using Interfaces = std::map<std::string, Properties>;
using Objects = std::map<std::string, Interfaces>;

const Value kNone;

const Value& Get(const Interfaces& object, const char* interface, const char* name) {
  auto found = object.find(interface);
  if (found == object.end()) return kNone;
  auto property = found->second.find(name);
  return property == found->second.end() ? kNone : property->second;
}

bool Has(const Interfaces& object, const char* interface) {
  return object.count(interface) > 0;
}

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// An sd-bus error, freed when it goes.
struct Error {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Error() { sd_bus_error_free(&error); }
};

Bus OpenSystemBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  return Bus(bus);
}

std::string ByteString(const void* data, std::size_t size) {
  const char* text = static_cast<const char*>(data);
  return std::string(text, strnlen(text, size));
}

int ReadByteStrings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "ay");
  if (r < 0) return r;
  while ((r = sd_bus_message_at_end(m, 0)) == 0) {
    const void* data = nullptr;
    std::size_t size = 0;
    if ((r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0) return r;
    out.push_back(ByteString(data, size));
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Reads a variant into `value`, keeping the types a drive list needs and passing over others.
int ReadVariant(sd_bus_message* m, Value& value) {
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
  const std::string type = contents;
  if (type == "s" || type == "o" || type == "g") {
    const char* text = nullptr;
    r = sd_bus_message_read_basic(m, type[0], &text);
    if (r >= 0) value.text = text;
  } else if (type == "b") {
    int flag = 0;
    r = sd_bus_message_read_basic(m, 'b', &flag);
    value.flag = flag != 0;
  } else if (type == "t" || type == "x") {
    std::uint64_t number = 0;
    r = sd_bus_message_read_basic(m, type[0], &number);
    value.number = number;
  } else if (type == "u" || type == "i") {
    std::uint32_t number = 0;
    r = sd_bus_message_read_basic(m, type[0], &number);
    value.number = number;
  } else if (type == "ay") {
    const void* data = nullptr;
    std::size_t size = 0;
    r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0) value.text = ByteString(data, size);
  } else if (type == "aay") {
    r = ReadByteStrings(m, value.texts);
  } else if (type == "as" || type == "ao") {
    char** texts = nullptr;
    r = sd_bus_message_read_strv(m, &texts);
    for (char** text = texts; text && *text; ++text) {
      value.texts.push_back(*text);
      std::free(*text);
    }
    std::free(texts);
  } else {
    r = sd_bus_message_skip(m, contents);
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// a{sa{sv}}: an object's interfaces with their properties.
int ReadInterfaces(sd_bus_message* m, Interfaces& interfaces) {
  int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* interface = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &interface)) < 0) return r;
    Properties& properties = interfaces[interface];
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* name = nullptr;
      if ((r = sd_bus_message_read_basic(m, 's', &name)) < 0) return r;
      if ((r = ReadVariant(m, properties[name])) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// What a person is told when the service refuses.
std::string Reason(const sd_bus_error& error, int code) {
  const std::string name = error.name ? error.name : "";
  const std::string message = error.message ? error.message : std::strerror(-code);
  if (name.rfind("org.freedesktop.UDisks2.Error.NotAuthorized", 0) == 0) return "not authorized";
  if (name == "org.freedesktop.UDisks2.Error.DeviceBusy" ||
      message.find("target is busy") != std::string::npos ||
      message.find(std::strerror(EBUSY)) != std::string::npos) {
    return "the card is busy: close the files open on it";
  }
  if (name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod" ||
      message.find("No medium") != std::string::npos) {
    return "no card in the reader";
  }
  return message;
}

// The options every call that may ask the user passes: let polkit ask.
int AppendOptions(sd_bus_message* call) {
  return sd_bus_message_append(call, "a{sv}", 1, "auth.no_user_interaction", "b", 0);
}

// A connection to the service. The list keeps one; each open makes its own, so that a password
// question during an open never holds up the list (the window lists on its own thread).
class Connection {
 public:
  explicit Connection(Bus bus) : bus_(std::move(bus)) {
    sd_bus_set_allow_interactive_authorization(bus_.get(), 1);
  }

  // Every object of the service; false with `reason` when it did not answer.
  bool Objects(zuv::platform::Objects& objects, std::string& reason, std::uint64_t timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    Message call = NewCall(kManager, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    Error error;
    sd_bus_message* reply = nullptr;
    int r = call ? sd_bus_call(bus_.get(), call.get(), timeout, &error.error, &reply) : -ENOMEM;
    Message owned(reply);
    if (r < 0) {
      reason = Reason(error.error, r);
      return false;
    }
    if ((r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}")) < 0) {
      reason = std::strerror(-r);
      return false;
    }
    while ((r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
      const char* path = nullptr;
      if ((r = sd_bus_message_read_basic(reply, 'o', &path)) < 0) break;
      if ((r = ReadInterfaces(reply, objects[path])) < 0) break;
      if ((r = sd_bus_message_exit_container(reply)) < 0) break;
    }
    if (r < 0) {
      reason = std::strerror(-r);
      return false;
    }
    return true;
  }

  // Calls a method taking only the options; an empty reason is success. With `fd`, the reply's
  // descriptor is duplicated into it.
  std::string Call(const std::string& path, const char* interface, const char* method,
                   int* fd = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    Message call = NewCall(path.c_str(), interface, method);
    if (!call || AppendOptions(call.get()) < 0) return std::strerror(ENOMEM);
    Error error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus_.get(), call.get(), kCallMicroseconds, &error.error, &reply);
    Message owned(reply);
    if (r < 0) return Reason(error.error, r);
    if (fd) {
      int received = -1;
      const int read = sd_bus_message_read(reply, "h", &received);
      if (read < 0) return std::strerror(-read);
      *fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
      if (*fd < 0) return std::strerror(errno);
    }
    return {};
  }

 private:
  Message NewCall(const char* path, const char* interface, const char* method) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &call, kService, path, interface, method) < 0) {
      return nullptr;
    }
    sd_bus_message_set_allow_interactive_authorization(call, 1);
    return Message(call);
  }

  std::mutex mutex_;
  Bus bus_;
};

// Removable, or on a bus that cards and sticks hang from; never an optical drive, whose discs
// are not written raw (the direct list leaves them out too).
bool IsRemovableDrive(const Interfaces& drive) {
  const std::vector<std::string>& media = Get(drive, kDrive, "MediaCompatibility").texts;
  if (Get(drive, kDrive, "Optical").flag ||
      std::any_of(media.begin(), media.end(),
                  [](const std::string& m) { return m.rfind("optical", 0) == 0; })) {
    return false;
  }
  const std::string& bus = Get(drive, kDrive, "ConnectionBus").text;
  return Get(drive, kDrive, "Removable").flag || Get(drive, kDrive, "MediaRemovable").flag ||
         bus == "usb" || bus == "sdio";
}

bool HasMedia(const Interfaces& drive, const Interfaces& block) {
  if (Get(block, kBlock, "Size").number == 0) return false;
  // A drive without removable media always has its medium.
  return !Get(drive, kDrive, "MediaRemovable").flag || Get(drive, kDrive, "MediaAvailable").flag;
}

// The volumes of the service's removable drives, as the drive list shows them, each with its
// block object.
struct Volume {
  RemovableVolume volume;
  std::string path;  // the block object
};

std::vector<Volume> RemovableVolumesOf(const Objects& objects) {
  std::map<std::string, int> partitionsOf;  // partition table block -> how many partitions
  for (const auto& [path, object] : objects) {
    if (Has(object, kPartition)) ++partitionsOf[Get(object, kPartition, "Table").text];
  }
  std::vector<Volume> volumes;
  for (const auto& [path, object] : objects) {
    if (!Has(object, kBlock)) continue;
    if (Get(object, kBlock, "HintSystem").flag || Get(object, kBlock, "HintIgnore").flag) continue;
    auto drive = objects.find(Get(object, kBlock, "Drive").text);
    if (drive == objects.end() || !Has(drive->second, kDrive)) continue;  // loop, crypt, ...
    if (!IsRemovableDrive(drive->second) || !HasMedia(drive->second, object)) continue;
    const bool partition = Has(object, kPartition);
    if (!partition && partitionsOf.count(path) > 0) continue;  // a disk shows its partitions
    Volume volume;
    volume.path = path;
    const std::string& preferred = Get(object, kBlock, "PreferredDevice").text;
    volume.volume.device = preferred.empty() ? Get(object, kBlock, "Device").text : preferred;
    volume.volume.size = Get(object, kBlock, "Size").number;
    volume.volume.label = Get(object, kBlock, "IdLabel").text;
    volume.volume.mountPoints = Get(object, kFilesystem, "MountPoints").texts;
    if (!volume.volume.mountPoints.empty()) {
      volume.volume.mountPoint = volume.volume.mountPoints.front();
    }
    volume.volume.bus = Get(drive->second, kDrive, "ConnectionBus").text;
    volume.volume.removable = Get(drive->second, kDrive, "MediaRemovable").flag ||
                              Get(drive->second, kDrive, "Removable").flag;
    volume.volume.vendor = Get(drive->second, kDrive, "Vendor").text;
    volume.volume.model = Get(drive->second, kDrive, "Model").text;
    if (volume.volume.device.empty() || IsOnSystemDisk(volume.volume.device)) continue;
    volumes.push_back(std::move(volume));
  }
  std::sort(volumes.begin(), volumes.end(),
            [](const Volume& a, const Volume& b) { return a.volume.device < b.volume.device; });
  return volumes;
}

// Whether `path` (a device path, perhaps a link, or relative to the current folder) names the
// block object `object`.
bool Names(const std::string& path, const Interfaces& object) {
  const std::string& device = Get(object, kBlock, "Device").text;
  if (path == device || path == Get(object, kBlock, "PreferredDevice").text) return true;
  const std::vector<std::string>& links = Get(object, kBlock, "Symlinks").texts;
  if (std::find(links.begin(), links.end(), path) != links.end()) return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
         st.st_rdev == Get(object, kBlock, "DeviceNumber").number;
}

// The block object of `device`, the file systems to unmount before writing it (its own and,
// for a whole disk, those of its partitions), its size, and the device numbers of every volume
// of its disk (with what is stacked on them, such as an unlocked encrypted volume).
struct Found {
  std::string block;  // empty when the service doesn't know the device
  std::vector<std::string> mounted;
  std::uint64_t size = 0;
  std::vector<std::uint64_t> diskDevices;
  std::string reason;
};

// The blocks of the disk that `block` is or belongs to, and those stacked on them.
std::vector<std::string> BlocksOfDisk(const Objects& objects, const std::string& block) {
  const std::string& table = Get(objects.at(block), kPartition, "Table").text;
  const std::string disk = table.empty() ? block : table;
  std::vector<std::string> blocks = {disk};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (const auto& [path, object] : objects) {
      if (std::find(blocks.begin(), blocks.end(), path) != blocks.end()) continue;
      if (Get(object, kPartition, "Table").text == blocks[i] ||
          Get(object, kBlock, "CryptoBackingDevice").text == blocks[i]) {
        blocks.push_back(path);
      }
    }
  }
  return blocks;
}

Found Find(Connection& connection, const std::string& device) {
  Objects objects;
  Found found;
  if (!connection.Objects(objects, found.reason, kListMicroseconds)) return found;
  for (const auto& [path, object] : objects) {
    if (Has(object, kBlock) && Names(device, object)) found.block = path;
  }
  if (found.block.empty()) return found;
  const Interfaces& block = objects[found.block];
  found.size = Get(block, kBlock, "Size").number;
  for (const std::string& path : BlocksOfDisk(objects, found.block)) {
    found.diskDevices.push_back(Get(objects[path], kBlock, "DeviceNumber").number);
  }
  if (found.size == 0) found.reason = "no card in the reader";
  for (const auto& [path, object] : objects) {
    const bool part = path == found.block || Get(object, kPartition, "Table").text == found.block;
    if (part && !Get(object, kFilesystem, "MountPoints").texts.empty()) {
      found.mounted.push_back(path);
    }
  }
  return found;
}

// The first source that lives on a file system of the disk being written: on one of the
// volumes the service knows for that disk, or on a device the kernel stacks on one of them.
const ImageSource* SourceOnDisk(const TargetRequest& request, const Found& found) {
  std::set<dev_t> devices;
  for (const std::uint64_t device : found.diskDevices) {
    for (const dev_t stacked : DevicesOfDisk(static_cast<dev_t>(device))) devices.insert(stacked);
  }
  return SourceOn(request, devices);
}

TargetOpening OpenForWrite(Connection& connection, const TargetRequest& request) {
  const std::string& path = request.path;
  if (request.mode != BuildMode::UpdateInPlace) {
    return {nullptr, "a volume is only written in place"};
  }
  if (IsOnSystemDisk(path)) return {nullptr, path + " is on the system disk"};
  const Found found = Find(connection, path);
  if (!found.reason.empty()) return {nullptr, found.reason};
  // A file, or a device the service doesn't manage: written directly, with the user's own rights.
  if (found.block.empty()) return OpenVolumeTarget(request);
  // Both checks come before the unmount: a refused write leaves the card as it was.
  if (const ImageSource* source = SourceOnDisk(request, found)) {
    return {nullptr, "it is on the drive being written", TargetRefusal::SourceOnTarget, source};
  }
  if (request.imageLength > found.size) return {nullptr, {}, TargetRefusal::DoesNotFit};
  for (const std::string& filesystem : found.mounted) {
    const std::string reason = connection.Call(filesystem, kFilesystem, "Unmount");
    if (!reason.empty()) return {nullptr, reason};
  }
  int fd = -1;
  const std::string reason = connection.Call(found.block, kBlock, "OpenForRestore", &fd);
  if (!reason.empty()) return {nullptr, reason};
  return MakeVolumeTarget(fd, request);
}

TargetOpening OpenForVerify(Connection& connection, const TargetRequest& request) {
  const std::string& path = request.path;
  const Found found = Find(connection, path);
  if (!found.reason.empty()) return {nullptr, found.reason};
  if (found.block.empty()) return OpenVerifyTarget(request);
  int fd = -1;
  const std::string reason = connection.Call(found.block, kBlock, "OpenForBackup", &fd);
  if (!reason.empty()) return {nullptr, reason};
  return {MakeVerifyTarget(fd), {}};
}

// Powers the drive of `device` off where it can be, else ejects its medium where that can be.
Result<bool> EjectDrive(Connection& connection, const std::string& device) {
  Objects objects;
  std::string reason;
  if (!connection.Objects(objects, reason, kListMicroseconds)) {
    return Result<bool>::Error("the disk service didn't answer", reason);
  }
  for (const auto& [path, object] : objects) {
    if (!Has(object, kBlock) || !Names(device, object)) continue;
    const std::string& drivePath = Get(object, kBlock, "Drive").text;
    auto drive = objects.find(drivePath);
    if (drive == objects.end() || !Has(drive->second, kDrive)) return false;
    const bool powerOff = Get(drive->second, kDrive, "CanPowerOff").flag;
    if (!powerOff && !Get(drive->second, kDrive, "Ejectable").flag) return false;
    const std::string failed = connection.Call(drivePath, kDrive, powerOff ? "PowerOff" : "Eject");
    if (!failed.empty()) {
      return Result<bool>::Error(
          powerOff ? "couldn't power the drive off" : "couldn't eject the card", failed);
    }
    return true;
  }
  return false;
}

// Follows the service's signals on a connection of its own, on its own thread.
class SignalWatch : public DriveService::Watch {
 public:
  SignalWatch(Bus bus, std::function<void()> changed)
      : bus_(std::move(bus)), changed_(std::move(changed)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    for (const char* member : {"InterfacesAdded", "InterfacesRemoved"}) {
      sd_bus_match_signal(bus_.get(), nullptr, kService, kManager,
                          "org.freedesktop.DBus.ObjectManager", member, OnSignal, this);
    }
    // A card put into a reader that is already there changes the drive's and block's properties.
    sd_bus_add_match(bus_.get(), nullptr,
                     "type='signal',sender='org.freedesktop.UDisks2',"
                     "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                     "path_namespace='/org/freedesktop/UDisks2'",
                     OnSignal, this);
    thread_ = std::thread([this] { Run(); });
  }
  ~SignalWatch() override {
    stopping_ = true;
    if (stop_[1] >= 0) {
      const char byte = 0;
      (void)!::write(stop_[1], &byte, 1);
    }
    thread_.join();
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  static int OnSignal(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<SignalWatch*>(self)->pending_ = true;
    return 0;
  }

  void Run() {
    while (!stopping_) {
      int r;
      while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
      }
      if (r < 0) return;  // the bus went away
      if (pending_) {
        pending_ = false;
        changed_();
      }
      pollfd fds[2] = {
          {sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0},
          {stop_[0], POLLIN, 0}};
      ::poll(fds, stop_[0] < 0 ? 1 : 2, stop_[0] < 0 ? 200 : -1);
      if (fds[1].revents & POLLIN) return;
    }
  }

  Bus bus_;
  std::function<void()> changed_;
  int stop_[2] = {-1, -1};
  bool pending_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class UDisks2DriveService : public DriveService {
 public:
  explicit UDisks2DriveService(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  std::string Name() const override { return "udisks2"; }

  std::vector<RemovableVolume> List() override {
    Objects objects;
    std::string reason;
    if (!connection_->Objects(objects, reason, kListMicroseconds)) return {};
    std::vector<RemovableVolume> volumes;
    for (Volume& volume : RemovableVolumesOf(objects)) volumes.push_back(std::move(volume.volume));
    return volumes;
  }

  // Each open has a bus connection of its own, so that a password question never holds up
  // the drive list.
  static TargetOpener OnOwnConnection(TargetOpening (*open)(Connection&, const TargetRequest&)) {
    return [open](const TargetRequest& request) {
      Bus bus = OpenSystemBus();
      if (!bus) return TargetOpening{nullptr, "the disk service can't be reached"};
      Connection connection(std::move(bus));
      return open(connection, request);
    };
  }

  std::unique_ptr<Watch> WatchChanges(std::function<void()> changed) override {
    // Without a connection for the signals, the list is looked at every two seconds.
    Bus bus = OpenSystemBus();
    if (!bus) return WatchByRescan([this] { return List(); }, std::move(changed));
    return std::make_unique<SignalWatch>(std::move(bus), std::move(changed));
  }

  TargetOpener VolumeOpener() override { return OnOwnConnection(OpenForWrite); }
  TargetOpener VerifyOpener() override { return OnOwnConnection(OpenForVerify); }

  // On a connection of its own, as the openers: it may be asked on the writer's thread.
  Result<bool> Eject(const std::string& device) override {
    Bus bus = OpenSystemBus();
    if (!bus) return Result<bool>::Error("the disk service can't be reached");
    Connection connection(std::move(bus));
    return EjectDrive(connection, device);
  }

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace

std::unique_ptr<DriveService> ConnectUDisks2() {
  Bus bus = OpenSystemBus();
  if (!bus) return nullptr;
  auto connection = std::make_unique<Connection>(std::move(bus));
  Objects objects;
  std::string reason;
  if (!connection->Objects(objects, reason, kListMicroseconds)) return nullptr;
  return std::make_unique<UDisks2DriveService>(std::move(connection));
}

}  // namespace zuv::platform
