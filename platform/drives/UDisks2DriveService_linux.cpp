// The drives as the UDisks2 service on the system bus gives them, reached through sd-bus
// (loaded on demand, SdBus.h). The service unmounts and opens a volume for the user, asking
// polkit (and through it the user, for the password) whether that is allowed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/drives/PlainReason.h"
#include "platform/drives/SdBus.h"
#include "platform/drives/UDisks2Connection.h"
#include "platform/drives/UDisks2DriveService.h"
#include "platform/drives/UDisks2Objects.h"
#include "platform/drives/UDisks2Watch.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"
#include "platform/volumes/SysfsBlockDevices.h"
#include "platform/volumes/SystemDisk.h"
#include "platform/volumes/VerifyTarget.h"
#include "platform/volumes/VolumeCheck.h"
#include "platform/volumes/VolumeTarget.h"

namespace zuv::platform {

namespace {

using udisks2::Connection;
using udisks2::Found;
using udisks2::Get;
using udisks2::Has;
using udisks2::kBlock;
using udisks2::kDrive;
using udisks2::kFilesystem;
using udisks2::kListMicroseconds;
using udisks2::kUnreachable;
using udisks2::Objects;
using udisks2::Shared;

// What the service's tree is judged with: this machine's system disk and device nodes.
const udisks2::DeviceFacts& Machine() {
  static const udisks2::DeviceFacts facts{
      [](std::uint64_t number) { return IsOnSystemDisk(number); },
      [](const std::string& path) -> std::optional<std::uint64_t> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
        return st.st_rdev;
      }};
  return facts;
}

Found Find(const Objects& objects, const std::string& device) {
  return udisks2::Find(objects, device, Machine());
}

// What is refused before anything is unmounted: a device the kernel doesn't know by the number
// the service gives, then the one check every opener makes (CheckVolume: the system disk, a
// source on a file system of the disk, on one of the volumes the service knows for that disk or
// on a device the kernel stacks on one of them, and an image longer than the volume, by the
// smaller of the service's size and the kernel's).
Status RefuseBeforeUnmounting(const TargetRequest& request, const Found& found) {
  const std::optional<std::uint64_t> kernelSize = KernelSize(found.number);
  if (found.number == 0 || !kernelSize) {
    return Status::Failure(ErrorKind::NotFound,
                           "the disk service names a device the system doesn't have");
  }
  if (found.size == 0 || *kernelSize == 0) return Status::Failure(ErrorKind::NoMedium, kNoCard);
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
    return Status::Failure(ErrorKind::Other, "the disk service opened something else than " + path);
  }
  return fd;
}

TargetOpening OpenForWrite(Connection& connection, const Objects& objects,
                           const TargetRequest& request) {
  const std::string& path = request.path;
  if (request.mode != BuildMode::UpdateInPlace) {
    return Status::Failure(ErrorKind::Unsupported, "a volume is only written in place");
  }
  const Found found = Find(objects, path);
  // A file, or a device the service doesn't manage: written directly, with the user's own rights.
  if (found.block.empty()) return OpenVolumeTarget(request);
  // Refused before the unmount: a refused write leaves the card as it was.
  if (Status verdict = RefuseBeforeUnmounting(request, found); !verdict.IsOk()) return verdict;
  for (const std::string& filesystem : found.mounted) {
    Status unmounted = connection.Call(filesystem, kFilesystem, "Unmount");
    if (!unmounted.IsOk()) return unmounted;
  }
  // A rewrite of what changed reads the card too. A service too old for OpenDevice answers as
  // for a missing card: the card is then written in full.
  Result<UniqueFd> opened = request.rewrite == VolumeRewrite::Full
                                ? Status::Failure(ErrorKind::NoMedium, kNoCard)
                                : connection.CallForFd(found.block, kBlock, "OpenDevice", "rw");
  if (!opened && opened.Kind() == ErrorKind::NoMedium) {
    opened = connection.CallForFd(found.block, kBlock, "OpenForRestore");
  }
  Result<UniqueFd> fd = CheckedDescriptor(std::move(opened), found, path);
  if (!fd) return fd.GetStatus();
  return MakeVolumeTarget(std::move(*fd), request);
}

TargetOpening OpenForVerify(Connection& connection, const Objects& objects,
                            const TargetRequest& request) {
  const Found found = Find(objects, request.path);
  if (found.block.empty()) return OpenVerifyTarget(request);
  Result<UniqueFd> fd = CheckedDescriptor(
      connection.CallForFd(found.block, kBlock, "OpenForBackup"), found, request.path);
  if (!fd) return fd.GetStatus();
  return MakeVerifyTarget(std::move(*fd));
}

// What releasing a written card asks of its drive: a reader whose medium comes out (a card
// reader, built in or on USB) has its card ejected and stays on, so that the next card shows
// at once; a drive that is itself the medium (a USB stick) is powered off. Nothing where the
// drive can do neither.
enum class DriveRelease { None, Eject, PowerOff };

DriveRelease ReleaseFor(const udisks2::Interfaces& drive) {
  const bool ejectable = Get(drive, kDrive, "Ejectable").flag;
  if (Get(drive, kDrive, "MediaRemovable").flag) {
    return ejectable ? DriveRelease::Eject : DriveRelease::None;
  }
  if (Get(drive, kDrive, "CanPowerOff").flag) return DriveRelease::PowerOff;
  return ejectable ? DriveRelease::Eject : DriveRelease::None;
}

// Releases the card of `device` as ReleaseFor says; false where its drive can't be asked to.
Result<bool> EjectDrive(Connection& connection, const Objects& objects, const std::string& device) {
  for (const auto& [path, object] : objects) {
    if (!Has(object, kBlock) || !udisks2::Names(device, object, Machine())) continue;
    const std::string& drivePath = Get(object, kBlock, "Drive").text;
    auto drive = objects.find(drivePath);
    if (drive == objects.end() || !Has(drive->second, kDrive)) return false;
    const DriveRelease release = ReleaseFor(drive->second);
    if (release == DriveRelease::None) return false;
    const bool powerOff = release == DriveRelease::PowerOff;
    const Status done = connection.Call(drivePath, kDrive, powerOff ? "PowerOff" : "Eject");
    if (!done.IsOk()) {
      return Result<bool>::Error(
          powerOff ? "couldn't power the drive off" : "couldn't eject the card", done.Reason());
    }
    return true;
  }
  return false;
}

class UDisks2DriveService : public DriveService {
 public:
  explicit UDisks2DriveService(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::string Name() const override { return "udisks2"; }
  WriteAuthorization Authorization() const override { return WriteAuthorization::MayAskUser; }

  std::vector<RemovableVolume> List() override {
    if (shared_->lost) return shared_->direct->List();
    if (const std::shared_ptr<const Objects> objects = shared_->Fresh()) {
      return udisks2::RemovableVolumesOf(*objects, Machine());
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
    return udisks2::WatchSignals(shared_, std::move(changed), std::move(stopped));
  }

  TargetOpener VolumeOpener() override { return Opener(OpenForWrite, &DriveService::VolumeOpener); }
  TargetOpener VerifyOpener() override {
    return Opener(OpenForVerify, &DriveService::VerifyOpener);
  }

  Status Judge(const TargetRequest& request) override {
    if (shared_->lost) return shared_->direct->Judge(request);
    const std::shared_ptr<const Objects> objects = shared_->Latest();
    if (!objects) return Status::Failure(ErrorKind::Unavailable, kUnreachable);
    const Found found = Find(*objects, request.path);
    if (found.block.empty()) return JudgeVolumeTarget(request);
    if (request.mode != BuildMode::UpdateInPlace) {
      return Status::Failure(ErrorKind::Unsupported, "a volume is only written in place");
    }
    return RefuseBeforeUnmounting(request, found);
  }

  // Judged by the service's objects as they are now: the write has changed them.
  Result<bool> Eject(const std::string& device) override {
    if (shared_->lost) return shared_->direct->Eject(device);
    Result<Objects> objects = shared_->connection->ManagedObjects(kListMicroseconds);
    if (!objects) return objects.GetStatus();
    return EjectDrive(*shared_->connection, *objects, device);
  }

  Result<std::vector<std::uint8_t>> ReadStart(const std::string& volume, std::size_t length,
                                              AskUser ask) override {
    if (shared_->lost) return shared_->direct->ReadStart(volume, length, ask);
    const std::shared_ptr<const Objects> objects = shared_->Latest();
    if (!objects) return Status::Failure(ErrorKind::Unavailable, kUnreachable).About(volume);
    const Found found = Find(*objects, volume);
    if (found.block.empty()) return DriveService::ReadStart(volume, length, ask);
    Result<UniqueFd> fd = CheckedDescriptor(
        shared_->connection->CallForFd(found.block, kBlock, "OpenForBackup", nullptr,
                                       ask == AskUser::MayAsk ? Connection::Interaction::MayAsk
                                                              : Connection::Interaction::Never),
        found, volume);
    if (!fd) return Status(fd.GetStatus()).About(volume);
    std::vector<std::uint8_t> bytes(length);
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n =
          ::pread(fd->Get(), bytes.data() + got, length - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoFailure(errno).About(volume);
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
      if (!objects) return TargetOpening::Failure(ErrorKind::Unavailable, kUnreachable);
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
