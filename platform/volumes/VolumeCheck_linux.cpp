/*
 * Identifies what a descriptor or a path names by its stat numbers, then judges that identity
 * against the system disk, the sources and the image length. The identity functions set `kind`,
 * and CheckVolume branches on it: a file is compared only with the sources, the kind Other passes,
 * and a block device is looked up through sysfs. `device` holds st_dev for a file but st_rdev for
 * a block device, so it can't be read without `kind`.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/SourceChecks.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueFd.h"
#include "platform/volumes/SysfsBlockDevices.h"
#include "platform/volumes/VolumeCheck.h"

namespace zuv::platform {

Status CheckVolume(const VolumeIdentity& volume, const TargetRequest& request,
                   const std::string& root) {
  if (volume.kind == VolumeIdentity::Kind::File) {
    const ImageSource* source =
        SourceThatIs(request, static_cast<dev_t>(volume.device), static_cast<ino_t>(volume.inode));
    if (source) {
      return Status::Failure(ErrorKind::SourceOnTarget, "it is the image being written")
          .About(source->Path());
    }
    return Status::Ok();
  }
  if (volume.kind != VolumeIdentity::Kind::Volume) return Status::Ok();
  const SysfsBlockDevices devices(root);
  if (devices.IsOnSystemDisk(static_cast<dev_t>(volume.device))) {
    return Status::Failure(ErrorKind::SystemDisk, request.path + " is on the system disk");
  }
  // The union of the devices on the volume's own disk and on those of `volume.disk`; being a set,
  // it holds a device found through both once.
  std::set<dev_t> ofDisk;
  for (const std::uint64_t number : volume.disk) {
    for (const dev_t on : devices.DevicesOfDisk(static_cast<dev_t>(number))) ofDisk.insert(on);
  }
  for (const dev_t on : devices.DevicesOfDisk(static_cast<dev_t>(volume.device))) {
    ofDisk.insert(on);
  }
  return RefuseSourceOrLength(SourceOn(request, ofDisk), volume, request);
}

Result<VolumeIdentity> IdentifyVolume(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoFailure(errno);
  VolumeIdentity volume;
  if (S_ISREG(st.st_mode)) {
    volume.kind = VolumeIdentity::Kind::File;
    volume.device = st.st_dev;
    volume.inode = st.st_ino;
    volume.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    // `kind` keeps its default, Volume.
    volume.device = st.st_rdev;
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return ErrnoFailure(errno);
    volume.size = bytes;
  } else {
    volume.kind = VolumeIdentity::Kind::Other;
  }
  return volume;
}

Result<VolumeIdentity> IdentifyVolumeAt(const std::string& path, const std::string& root) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrnoFailure(errno);
  if (S_ISBLK(st.st_mode)) {
    // A block device whose size KernelSize doesn't give falls through to the open below, and so
    // needs read permission.
    if (const std::optional<std::uint64_t> size = KernelSize(st.st_rdev, root)) {
      VolumeIdentity volume;
      volume.device = st.st_rdev;
      volume.size = size;
      return volume;
    }
  }
  // IdentifyVolume runs fstat on this descriptor, so the identity is that of what was opened, even
  // if the path has changed since the stat above. O_NOCTTY keeps a terminal named here from
  // becoming the controlling one.
  const UniqueFd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!probe) return ErrnoFailure(errno);
  return IdentifyVolume(probe.Get());
}

}  // namespace zuv::platform
