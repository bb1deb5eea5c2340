// The one check before a volume is unmounted or written: the system disk, the fit, and a source
// on the drive. Every opener of a volume calls it once, before it touches the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/ImageTarget.h"
#include "image/Status.h"

namespace zuv::platform {

// What a volume is, by identity, never by name.
struct VolumeIdentity {
  enum class Kind {
    Volume,  // a block device (Linux), a drive (Windows)
    File,    // Linux: a regular file written as a card (a disk image)
    Other,   // Linux: anything else that opens (a character device): nothing to judge
  };
  Kind kind = Kind::Volume;
  // Linux: the block device's number (st_rdev), or the file's file system (st_dev).
  // Windows: the drive letter.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // Linux: the file's inode
  // Bytes the volume holds; none where the system can't say (the opener then refuses the volume
  // itself). Not used for a file, which may grow.
  std::optional<std::uint64_t> size;
  // Linux: more devices known to share the volume's disk (as a drive service sees it): a source
  // on them is on the drive too. The system disk is judged from `device` alone.
  std::vector<std::uint64_t> disk;
};

// Ok, or the refusal that the opener returns as it stands. Refuses, in this order: a volume of
// the system disk (SystemDisk, judged by number, whatever its name) ("PATH is on the system disk"
// on Linux, "it is on the system disk" on Windows, PATH being request.path); a source on any file
// system of the volume's disk (SourceOnTarget, with the source's path as Subject(): a partition,
// the disk, or a device stacked on them) or, for a file, a source that is that file; an image
// longer than the volume (DoesNotFit). Linux reads the system disk and the disk's devices from
// `root` (sysfs and mountinfo below it).
Status CheckVolume(const VolumeIdentity& volume, const TargetRequest& request,
                   const std::string& root = "/");

// The last refusals of CheckVolume, the same on every system: `onDrive` (a source found on the
// volume's drive, or null), then an image longer than the volume, where its size is known.
Status RefuseSourceOrLength(const ImageSource* onDrive, const VolumeIdentity& volume,
                            const TargetRequest& request);

// Linux: the identity of the volume or file open on `fd`: fstat, and BLKGETSIZE64 for a block
// device. Fails with the system's reason.
Result<VolumeIdentity> IdentifyVolume(int fd);
// Linux: the identity of what `path` names, a link followed, without opening it where sysfs
// knows the device (`root`/sys/dev/block/MAJ:MIN/size), so that a device the user may not open
// is still judged; otherwise as IdentifyVolume(fd) on a read-only descriptor.
Result<VolumeIdentity> IdentifyVolumeAt(const std::string& path, const std::string& root = "/");

}  // namespace zuv::platform
