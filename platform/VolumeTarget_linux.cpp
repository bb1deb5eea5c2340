/*
 * Prepares a block device for a raw write and wraps its descriptor in a PosixTarget, which then
 * owns it. OpenVolumeTarget does the whole sequence from a path: refuse, unmount, open
 * exclusively, note the capacity. MakeVolumeTarget starts from a descriptor already open and only
 * sets the capacity.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "MountTable.h"
#include "PosixTarget.h"
#include "RemovableDrives.h"
#include "VolumeTarget.h"

namespace zuv::platform {

namespace {

// Where the file systems of the device `rdev` are mounted, deepest first.
std::vector<std::string> MountPointsOf(dev_t rdev) {
  // The mount table names devices as "major:minor", for example "8:17".
  const std::string dev = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  std::vector<std::string> points;
  for (const Mount& mount : ReadMountTable("/proc/self/mountinfo")) {
    if (mount.dev == dev) points.push_back(mount.point);
  }
  // A nested mount point has a longer path than its parent: "/mnt/card/boot" goes before
  // "/mnt/card", which would be busy otherwise.
  std::sort(points.begin(), points.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return points;
}

}  // namespace

TargetOpening OpenVolumeTarget(const TargetRequest& request) {
  const std::string& path = request.path;
  const BuildMode mode = request.mode;
  if (mode != BuildMode::UpdateInPlace) return {nullptr, "a volume is only written in place"};
  if (IsOnSystemDisk(path)) return {nullptr, path + " is on the system disk"};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {nullptr, std::strerror(errno)};
  if (S_ISBLK(st.st_mode)) {
    for (const std::string& point : MountPointsOf(st.st_rdev)) {
      // With flags 0 a file system in use makes the call fail instead of being detached lazily.
      // Those unmounted before it stay unmounted.
      if (::umount2(point.c_str(), 0) != 0) {
        return {nullptr, "couldn't unmount " + point + ": " + std::strerror(errno)};
      }
    }
  }
  // On a block device, O_EXCL without O_CREAT fails with EBUSY while the system uses it, so a
  // mount made since the loop is caught here.
  const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  if (fd < 0) return {nullptr, std::strerror(errno)};
  auto target = std::make_unique<PosixTarget>(fd);
  std::uint64_t bytes = 0;
  if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0) target->SetCapacity(bytes);
  return {std::move(target), {}};
}

std::unique_ptr<ImageTarget> MakeVolumeTarget(int fd, std::uint64_t size) {
  auto target = std::make_unique<PosixTarget>(fd);
  struct stat st {};
  std::uint64_t bytes = size;
  // `size` is only the fallback: the ioctl overwrites it when the device gives its own length.
  if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) ::ioctl(fd, BLKGETSIZE64, &bytes);
  target->SetCapacity(bytes);
  return target;
}

}  // namespace zuv::platform
