// The drives as the UDisks2 service on the system bus gives them, reached through sd-bus
// (loaded on demand, SdBus.h). The service unmounts and opens a volume for the user, asking
// polkit (and through it the user, for the password) whether that is allowed.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/drives/DirectDriveService.h"
#include "platform/drives/DriveWatch.h"
#include "platform/drives/PlainReason.h"
#include "platform/drives/SdBus.h"
#include "platform/volumes/SysfsBlockDevices.h"
#include "platform/volumes/SystemDisk.h"
#include "platform/files/SystemError.h"
#include "platform/drives/UDisks2DriveService.h"
#include "platform/files/UniqueFd.h"
#include "platform/volumes/VerifyTarget.h"
#include "platform/volumes/VolumeCheck.h"
#include "platform/volumes/VolumeTarget.h"

namespace zuv::platform {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kUnreachable = "the disk service can't be reached";
constexpr const char* kWentAway = "the disk service went away";
constexpr const char* kNoNews = "the disk service sends no news of the drives";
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

const SdBus& Sd() {
  return *LoadSdBus();  // loaded before any service exists: ConnectUDisks2
}

struct BusUnref {
  void operator()(sd_bus* bus) const { Sd().flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
struct MessageUnref {
  void operator()(sd_bus_message* message) const { Sd().message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { Sd().slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd-bus error, freed when it goes.
class BusError {
 public:
  BusError() = default;
  ~BusError() { Sd().error_free(&error_); }
  BusError(BusError&& other) noexcept { std::swap(error_, other.error_); }
  BusError& operator=(BusError&& other) noexcept {
    std::swap(error_, other.error_);
    return *this;
  }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  sd_bus_error* Get() { return &error_; }
  const sd_bus_error& Ref() const { return error_; }
  bool Is(const char* name) const { return Sd().error_has_name(&error_, name) > 0; }
  bool StartsWith(const char* prefix) const {
    return error_.name && std::string(error_.name).rfind(prefix, 0) == 0;
  }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

Result<Bus> OpenSystemBus() {
  sd_bus* bus = nullptr;
  const int r = Sd().open_system(&bus);
  if (r < 0) return Result<Bus>::Error(kUnreachable, ErrnoText(-r));
  return Bus(bus);
}

std::string ByteString(const void* data, std::size_t size) {
  const char* text = static_cast<const char*>(data);
  return std::string(text, strnlen(text, size));
}

int ReadByteStrings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = Sd().message_enter_container(m, 'a', "ay");
  if (r < 0) return r;
  while ((r = Sd().message_at_end(m, 0)) == 0) {
    const void* data = nullptr;
    std::size_t size = 0;
    if ((r = Sd().message_read_array(m, 'y', &data, &size)) < 0) return r;
    out.push_back(ByteString(data, size));
  }
  if (r < 0) return r;
  return Sd().message_exit_container(m);
}

// Reads a variant into `value`, keeping the types a drive list needs and passing over others.
int ReadVariant(sd_bus_message* m, Value& value) {
  const char* contents = nullptr;
  int r = Sd().message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if ((r = Sd().message_enter_container(m, 'v', contents)) < 0) return r;
  const std::string type = contents;
  if (type == "s" || type == "o" || type == "g") {
    const char* text = nullptr;
    r = Sd().message_read_basic(m, type[0], &text);
    if (r >= 0) value.text = text;
  } else if (type == "b") {
    int flag = 0;
    r = Sd().message_read_basic(m, 'b', &flag);
    value.flag = flag != 0;
  } else if (type == "t" || type == "x") {
    std::uint64_t number = 0;
    r = Sd().message_read_basic(m, type[0], &number);
    value.number = number;
  } else if (type == "u" || type == "i") {
    std::uint32_t number = 0;
    r = Sd().message_read_basic(m, type[0], &number);
    value.number = number;
  } else if (type == "ay") {
    const void* data = nullptr;
    std::size_t size = 0;
    r = Sd().message_read_array(m, 'y', &data, &size);
    if (r >= 0) value.text = ByteString(data, size);
  } else if (type == "aay") {
    r = ReadByteStrings(m, value.texts);
  } else if (type == "as" || type == "ao") {
    char** texts = nullptr;
    r = Sd().message_read_strv(m, &texts);
    for (char** text = texts; text && *text; ++text) {
      value.texts.push_back(*text);
      std::free(*text);
    }
    std::free(texts);
  } else {
    r = Sd().message_skip(m, contents);
  }
  if (r < 0) return r;
  return Sd().message_exit_container(m);
}

// A dictionary a{`entry`}: each entry's key, of type `keyType` ('s' or 'o'), then its value,
// which `readValue(key)` reads. Gives the first negative sd-bus result, or a non-negative one.
template <class ReadValue>
int ReadDictionary(sd_bus_message* m, char keyType, const char* entry, ReadValue readValue) {
  const std::string array = std::string("{") + entry + "}";
  int r = Sd().message_enter_container(m, 'a', array.c_str());
  if (r < 0) return r;
  while ((r = Sd().message_enter_container(m, 'e', entry)) > 0) {
    const char* key = nullptr;
    if ((r = Sd().message_read_basic(m, keyType, &key)) < 0) return r;
    if ((r = readValue(key)) < 0) return r;
    if ((r = Sd().message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return Sd().message_exit_container(m);
}

// a{sa{sv}}: an object's interfaces with their properties.
int ReadInterfaces(sd_bus_message* m, Interfaces& interfaces) {
  return ReadDictionary(m, 's', "sa{sv}", [&](const char* interface) {
    Properties& properties = interfaces[interface];
    return ReadDictionary(m, 's', "sv",
                          [&](const char* name) { return ReadVariant(m, properties[name]); });
  });
}

// What a person is told when the service refuses: errors matched by their names, and for the
// service's catch-all error by what the kernel said.
std::string Reason(const BusError& error, int code) {
  const sd_bus_error& e = error.Ref();
  const std::string message = e.message ? e.message : ErrnoText(-code);
  if (error.StartsWith("org.freedesktop.UDisks2.Error.NotAuthorized")) return "not authorized";
  if (error.Is("org.freedesktop.UDisks2.Error.DeviceBusy") ||
      (error.Is("org.freedesktop.UDisks2.Error.Failed") &&
       (message.find("target is busy") != std::string::npos ||
        message.find(ErrnoText(EBUSY)) != std::string::npos))) {
    return kCardBusy;
  }
  if (error.Is("org.freedesktop.DBus.Error.UnknownObject") ||
      error.Is("org.freedesktop.DBus.Error.UnknownMethod") ||
      (error.Is("org.freedesktop.UDisks2.Error.Failed") &&
       message.find(ErrnoText(ENOMEDIUM)) != std::string::npos)) {
    return kNoCard;
  }
  return message;
}

// a{oa{sa{sv}}}: every object with its interfaces.
int ReadObjects(sd_bus_message* reply, Objects& objects) {
  return ReadDictionary(reply, 'o', "oa{sa{sv}}",
                        [&](const char* path) { return ReadInterfaces(reply, objects[path]); });
}

// The one connection to the service that a drive list and its writes share; calls wait for
// each other, a password question included.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> Open() {
    Result<Bus> bus = OpenSystemBus();
    if (!bus) return bus.GetStatus();
    const int r = Sd().set_allow_interactive_authorization(bus->get(), 1);
    if (r < 0) return Result<std::unique_ptr<Connection>>::Error(kUnreachable, ErrnoText(-r));
    return std::unique_ptr<Connection>(new Connection(std::move(*bus)));
  }

  // Every object of the service.
  Result<Objects> ManagedObjects(std::uint64_t timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    Result<Message> call =
        NewCall(kManager, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    if (!call) return call.GetStatus();
    Result<Message> reply = Send(*call, timeout);
    if (!reply) return reply.GetStatus();
    Objects objects;
    const int r = ReadObjects(reply->get(), objects);
    if (r < 0) return Result<Objects>::Error(kUnreachable, ErrnoText(-r));
    return objects;
  }

  // Whether the bus is still there: once it went, no call can answer.
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Sd().is_open(bus_.get()) > 0;
  }

  // Calls a method taking only the options (polkit may ask the user).
  Status Call(const std::string& path, const char* interface, const char* method) {
    std::lock_guard<std::mutex> lock(mutex_);
    Result<Message> reply = CallWithOptions(path, interface, method);
    return reply ? Status::Ok() : reply.GetStatus();
  }

  // The same for a method that answers with a descriptor: a duplicate of it, for the caller to
  // own. With `mode`, the method is OpenDevice, which takes the mode ("rw") before the options,
  // and the device is opened exclusively.
  Result<UniqueFd> CallForFd(const std::string& path, const char* interface, const char* method,
                             const char* mode = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    Result<Message> reply = CallWithOptions(path, interface, method, mode);
    if (!reply) return reply.GetStatus();
    int received = -1;
    const int r = Sd().message_read(reply->get(), "h", &received);
    if (r < 0) return Result<UniqueFd>::Error("", ErrnoText(-r));
    UniqueFd fd(::fcntl(received, F_DUPFD_CLOEXEC, 3));
    if (!fd) return Result<UniqueFd>::Error("", ErrnoText(errno));
    return fd;
  }

 private:
  explicit Connection(Bus bus) : bus_(std::move(bus)) {}

  Result<Message> NewCall(const char* path, const char* interface, const char* method) {
    sd_bus_message* call = nullptr;
    int r = Sd().message_new_method_call(bus_.get(), &call, kService, path, interface, method);
    if (r < 0) return Result<Message>::Error("", ErrnoText(-r));
    Message owned(call);
    if ((r = Sd().message_set_allow_interactive_authorization(call, 1)) < 0) {
      return Result<Message>::Error("", ErrnoText(-r));
    }
    return owned;
  }

  Result<Message> Send(const Message& call, std::uint64_t timeout) {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = Sd().call(bus_.get(), call.get(), timeout, error.Get(), &reply);
    Message owned(reply);
    if (r < 0) return Result<Message>::Error("", Reason(error, r));
    return owned;
  }

  Result<Message> CallWithOptions(const std::string& path, const char* interface,
                                  const char* method, const char* mode = nullptr) {
    Result<Message> call = NewCall(path.c_str(), interface, method);
    if (!call) return call;
    // Let polkit ask.
    const int r =
        mode ? Sd().message_append(call->get(), "sa{sv}", mode, 2, "auth.no_user_interaction", "b",
                                   0, "flags", "i", O_EXCL)
             : Sd().message_append(call->get(), "a{sv}", 1, "auth.no_user_interaction", "b", 0);
    if (r < 0) return Result<Message>::Error("", ErrnoText(-r));
    return Send(*call, kCallMicroseconds);
  }

  std::mutex mutex_;
  Bus bus_;
};

// Whether the service's block object is one of the system disk's, by its device number (a node
// of another name can't hide it): the one the service gives, else that of the node `device`.
bool IsSystemBlock(const Interfaces& object, const std::string& device) {
  const std::uint64_t number = Get(object, kBlock, "DeviceNumber").number;
  if (number != 0) return IsOnSystemDisk(number);
  struct stat st {};
  return ::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && IsOnSystemDisk(st.st_rdev);
}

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

// The volume that the block object at `path` offers, if it is one of a removable drive's with
// its medium in: a partition, or a whole disk without partitions (`partitioned` holds the
// disks that have some).
std::optional<RemovableVolume> OfferedVolume(const Objects& objects, const std::string& path,
                                             const std::set<std::string>& partitioned) {
  const Interfaces& object = objects.at(path);
  if (!Has(object, kBlock)) return std::nullopt;
  if (Get(object, kBlock, "HintSystem").flag || Get(object, kBlock, "HintIgnore").flag) {
    return std::nullopt;
  }
  auto drive = objects.find(Get(object, kBlock, "Drive").text);
  if (drive == objects.end() || !Has(drive->second, kDrive)) return std::nullopt;  // loop, ...
  const Interfaces& ofDrive = drive->second;
  if (!IsRemovableDrive(ofDrive) || !HasMedia(ofDrive, object)) return std::nullopt;
  if (!Has(object, kPartition) && partitioned.count(path) > 0) return std::nullopt;
  RemovableVolume volume;
  const std::string& preferred = Get(object, kBlock, "PreferredDevice").text;
  volume.device = preferred.empty() ? Get(object, kBlock, "Device").text : preferred;
  if (volume.device.empty() || IsSystemBlock(object, volume.device)) return std::nullopt;
  volume.size = Get(object, kBlock, "Size").number;
  volume.label = Get(object, kBlock, "IdLabel").text;
  volume.mountPoints = Get(object, kFilesystem, "MountPoints").texts;
  if (!volume.mountPoints.empty()) volume.mountPoint = volume.mountPoints.front();
  volume.bus = Get(ofDrive, kDrive, "ConnectionBus").text;
  volume.removable =
      Get(ofDrive, kDrive, "MediaRemovable").flag || Get(ofDrive, kDrive, "Removable").flag;
  volume.vendor = Get(ofDrive, kDrive, "Vendor").text;
  volume.model = Get(ofDrive, kDrive, "Model").text;
  return volume;
}

std::vector<RemovableVolume> RemovableVolumesOf(const Objects& objects) {
  std::set<std::string> partitioned;  // partition tables with a partition
  for (const auto& [path, object] : objects) {
    if (Has(object, kPartition)) partitioned.insert(Get(object, kPartition, "Table").text);
  }
  std::vector<RemovableVolume> volumes;
  for (const auto& entry : objects) {
    if (auto volume = OfferedVolume(objects, entry.first, partitioned)) {
      volumes.push_back(std::move(*volume));
    }
  }
  std::sort(volumes.begin(), volumes.end(),
            [](const RemovableVolume& a, const RemovableVolume& b) { return a.device < b.device; });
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

// The block object of a device, the file systems to unmount before writing it (its own and,
// for a whole disk, those of its partitions), its size and number, and the device numbers of
// every volume of its disk (with what is stacked on them, such as an unlocked encrypted volume).
struct Found {
  std::string block;  // empty when the service doesn't know the device
  std::vector<std::string> mounted;
  std::uint64_t size = 0;
  std::uint64_t number = 0;
  std::vector<std::uint64_t> diskDevices;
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

Found Find(const Objects& objects, const std::string& device) {
  Found found;
  for (const auto& [path, object] : objects) {
    if (Has(object, kBlock) && Names(device, object)) found.block = path;
  }
  if (found.block.empty()) return found;
  const Interfaces& block = objects.at(found.block);
  found.size = Get(block, kBlock, "Size").number;
  found.number = Get(block, kBlock, "DeviceNumber").number;
  for (const std::string& path : BlocksOfDisk(objects, found.block)) {
    found.diskDevices.push_back(Get(objects.at(path), kBlock, "DeviceNumber").number);
  }
  for (const auto& [path, object] : objects) {
    const bool part = path == found.block || Get(object, kPartition, "Table").text == found.block;
    if (part && !Get(object, kFilesystem, "MountPoints").texts.empty()) {
      found.mounted.push_back(path);
    }
  }
  return found;
}

// What is refused before anything is unmounted: a device the kernel doesn't know by the number
// the service gives, then the one check every opener makes (CheckVolume: the system disk, a
// source on a file system of the disk, on one of the volumes the service knows for that disk or
// on a device the kernel stacks on one of them, and an image longer than the volume, by the
// smaller of the service's size and the kernel's).
VolumeVerdict RefuseBeforeUnmounting(const TargetRequest& request, const Found& found) {
  const std::optional<std::uint64_t> kernelSize = KernelSize(found.number);
  if (found.number == 0 || !kernelSize) {
    return VolumeVerdict::Refused(TargetRefusal::CouldNotOpen,
                                  "the disk service names a device the system doesn't have");
  }
  if (found.size == 0 || *kernelSize == 0) {
    return VolumeVerdict::Refused(TargetRefusal::CouldNotOpen, kNoCard);
  }
  const VolumeIdentity volume{VolumeIdentity::Kind::Volume, found.number, 0,
                              std::min(found.size, *kernelSize), found.diskDevices};
  return CheckVolume(volume, request);
}

// `fd` from the service, once it is the block device asked for; closed otherwise.
Result<UniqueFd> CheckedDescriptor(Result<UniqueFd> fd, const Found& found,
                                   const std::string& path) {
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != found.number) {
    return Result<UniqueFd>::Error("", "the disk service opened something else than " + path);
  }
  return fd;
}

TargetOpening Refused(const Status& status) {
  return {nullptr, status.Reason().empty() ? status.Message() : status.Reason()};
}

TargetOpening OpenForWrite(Connection& connection, const Objects& objects,
                           const TargetRequest& request) {
  const std::string& path = request.path;
  if (request.mode != BuildMode::UpdateInPlace) {
    return {nullptr, "a volume is only written in place"};
  }
  const Found found = Find(objects, path);
  // A file, or a device the service doesn't manage: written directly, with the user's own rights.
  if (found.block.empty()) return OpenVolumeTarget(request);
  // Refused before the unmount: a refused write leaves the card as it was.
  if (const VolumeVerdict verdict = RefuseBeforeUnmounting(request, found); !verdict.IsOk()) {
    return verdict.Opening();
  }
  for (const std::string& filesystem : found.mounted) {
    const Status unmounted = connection.Call(filesystem, kFilesystem, "Unmount");
    if (!unmounted.IsOk()) return Refused(unmounted);
  }
  // A rewrite of what changed reads the card too. A service too old for OpenDevice answers as
  // for a missing card: the card is then written in full.
  Result<UniqueFd> opened = request.rewrite == VolumeRewrite::Full
                                ? Result<UniqueFd>::Error("", kNoCard)
                                : connection.CallForFd(found.block, kBlock, "OpenDevice", "rw");
  if (!opened && opened.Reason() == kNoCard) {
    opened = connection.CallForFd(found.block, kBlock, "OpenForRestore");
  }
  Result<UniqueFd> fd = CheckedDescriptor(std::move(opened), found, path);
  if (!fd) return Refused(fd.GetStatus());
  return MakeVolumeTarget(std::move(*fd), request);
}

TargetOpening OpenForVerify(Connection& connection, const Objects& objects,
                            const TargetRequest& request) {
  const Found found = Find(objects, request.path);
  if (found.block.empty()) return OpenVerifyTarget(request);
  Result<UniqueFd> fd = CheckedDescriptor(
      connection.CallForFd(found.block, kBlock, "OpenForBackup"), found, request.path);
  if (!fd) return Refused(fd.GetStatus());
  return {MakeVerifyTarget(std::move(*fd)), {}};
}

// Powers the drive of `device` off where it can be, else ejects its medium where that can be.
Result<bool> EjectDrive(Connection& connection, const Objects& objects, const std::string& device) {
  for (const auto& [path, object] : objects) {
    if (!Has(object, kBlock) || !Names(device, object)) continue;
    const std::string& drivePath = Get(object, kBlock, "Drive").text;
    auto drive = objects.find(drivePath);
    if (drive == objects.end() || !Has(drive->second, kDrive)) return false;
    const bool powerOff = Get(drive->second, kDrive, "CanPowerOff").flag;
    if (!powerOff && !Get(drive->second, kDrive, "Ejectable").flag) return false;
    const Status done = connection.Call(drivePath, kDrive, powerOff ? "PowerOff" : "Eject");
    if (!done.IsOk()) {
      return Result<bool>::Error(
          powerOff ? "couldn't power the drive off" : "couldn't eject the card", done.Reason());
    }
    return true;
  }
  return false;
}

// What the service and its watches and openers share: the one connection, the latest snapshot
// of the service's objects, and what takes over once the service is lost.
struct Shared {
  explicit Shared(std::unique_ptr<Connection> c, Objects first)
      : connection(std::move(c)), snapshot(std::make_shared<const Objects>(std::move(first))) {}

  // The objects for a list: those read when connecting, the first time and unless news came
  // since (Outdated); afresh after. Null when the service didn't answer.
  std::shared_ptr<const Objects> Fresh() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      const bool first = !shown;
      shown = true;
      if (first && !outdated) return snapshot;
    }
    return Take();
  }
  // The objects for an opener: those of the latest list, so that a write and its read-back are
  // judged by what was listed, unless news came since. Null when the service didn't answer.
  std::shared_ptr<const Objects> Latest() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      shown = true;
      if (!outdated) return snapshot;
    }
    return Take();
  }
  // A watch saw the service's objects change.
  void Outdated() {
    std::lock_guard<std::mutex> lock(mutex);
    outdated = true;
  }

  std::shared_ptr<const Objects> Take() {
    Result<Objects> objects = connection->ManagedObjects(kListMicroseconds);
    if (!objects) return nullptr;
    auto taken = std::make_shared<const Objects>(std::move(*objects));
    std::lock_guard<std::mutex> lock(mutex);
    snapshot = taken;
    outdated = false;
    return taken;
  }

  std::unique_ptr<Connection> connection;
  std::mutex mutex;  // guards snapshot, shown and outdated
  std::shared_ptr<const Objects> snapshot;
  bool shown = false;             // a list has had the snapshot read when connecting
  bool outdated = false;          // news came after the snapshot was read
  std::atomic<bool> lost{false};  // from then on the direct service answers
  const std::unique_ptr<DriveService> direct = MakeDirectDriveService();
};

// Follows the service's signals on a connection of its own, on its own thread. When the bus
// goes, the service leaves it or a match rule is refused, says so and hands over to a rescan of
// the direct list.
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
      if (r < 0) return Status::Error(kNoNews, ErrnoText(-r));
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
      if (r < 0) return Status::Error(kNoNews, ErrnoText(-r));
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
      if (r < 0) return Status::Error(kWentAway, ErrnoText(-r));
      if (gone_) break;
      if (pending_) {
        pending_ = false;
        shared_->Outdated();
        changed_();
      }
      const int fd = Sd().get_fd(bus_.get());
      const int events = Sd().get_events(bus_.get());
      if (fd < 0 || events < 0) return Status::Error(kWentAway, ErrnoText(-(fd < 0 ? fd : events)));
      pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {stopRead_.Get(), POLLIN, 0}};
      // Without the pipe, a look every 200 ms for the destructor's wish.
      ::poll(fds, stopRead_ ? 2 : 1, stopRead_ ? -1 : 200);
      if (fds[1].revents != 0 || stopping_) return Status::Ok();
    }
    return Status::Error(kWentAway, "it left the bus");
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

class UDisks2DriveService : public DriveService {
 public:
  explicit UDisks2DriveService(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::string Name() const override { return "udisks2"; }

  std::vector<RemovableVolume> List() override {
    if (shared_->lost) return shared_->direct->List();
    if (const std::shared_ptr<const Objects> objects = shared_->Fresh()) {
      return RemovableVolumesOf(*objects);
    }
    if (shared_->connection->IsOpen()) return {};
    shared_->lost = true;  // the bus went away: the machine's own list answers from now on
    return shared_->direct->List();
  }

  std::unique_ptr<Watch> WatchChanges(std::function<void()> changed) override {
    return Follow(std::move(changed), {});
  }
  std::unique_ptr<Watch> Follow(std::function<void()> changed,
                                std::function<void(const Status&)> stopped) override {
    if (shared_->lost) return shared_->direct->Follow(std::move(changed), std::move(stopped));
    return std::make_unique<SignalWatch>(shared_, std::move(changed), std::move(stopped));
  }

  TargetOpener VolumeOpener() override { return Opener(OpenForWrite, &DriveService::VolumeOpener); }
  TargetOpener VerifyOpener() override {
    return Opener(OpenForVerify, &DriveService::VerifyOpener);
  }

  // Judged by the service's objects as they are now: the write has changed them.
  Result<bool> Eject(const std::string& device) override {
    if (shared_->lost) return shared_->direct->Eject(device);
    Result<Objects> objects = shared_->connection->ManagedObjects(kListMicroseconds);
    if (!objects) return objects.GetStatus();
    return EjectDrive(*shared_->connection, *objects, device);
  }

  Result<std::vector<std::uint8_t>> ReadStart(const std::string& volume,
                                              std::size_t length) override {
    if (shared_->lost) return shared_->direct->ReadStart(volume, length);
    const Found found = Find(*shared_->Latest(), volume);
    if (found.block.empty()) return DriveService::ReadStart(volume, length);
    Result<UniqueFd> fd = CheckedDescriptor(
        shared_->connection->CallForFd(found.block, kBlock, "OpenForBackup"), found, volume);
    if (!fd) {
      return Result<std::vector<std::uint8_t>>::Error(
          volume, fd.Reason().empty() ? fd.Message() : fd.Reason());
    }
    std::vector<std::uint8_t> bytes(length);
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n =
          ::pread(fd->Get(), bytes.data() + got, length - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Result<std::vector<std::uint8_t>>::Error(volume, ErrnoText(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  // Opens through the service with the objects of the latest list, or directly once the
  // service is lost.
  TargetOpener Opener(TargetOpening (*open)(Connection&, const Objects&, const TargetRequest&),
                      TargetOpener (DriveService::*direct)()) {
    return [shared = shared_, open, direct](const TargetRequest& request) {
      if (shared->lost) return ((*shared->direct).*direct)()(request);
      const std::shared_ptr<const Objects> objects = shared->Latest();
      if (!objects) return TargetOpening{nullptr, kUnreachable};
      return open(*shared->connection, *objects, request);
    };
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<DriveService> ConnectUDisks2() {
  if (!LoadSdBus()) return nullptr;
  Result<std::unique_ptr<Connection>> connection = Connection::Open();
  if (!connection) return nullptr;
  Result<Objects> objects = (*connection)->ManagedObjects(kListMicroseconds);
  if (!objects) return nullptr;
  return std::make_unique<UDisks2DriveService>(
      std::make_shared<Shared>(std::move(*connection), std::move(*objects)));
}

}  // namespace zuv::platform
