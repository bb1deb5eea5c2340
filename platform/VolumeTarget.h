// Writing an image raw over a removable drive's volume, from the volume's first byte on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ImageTarget.h"

namespace zuv::platform {

// How volumes are named: by drive letter ("E:\", Windows) or by device path ("/dev/sdb1").
enum class VolumeStyle { DriveLetter, DevicePath };
#ifdef _WIN32
constexpr VolumeStyle kNativeVolumeStyle = VolumeStyle::DriveLetter;
#else
constexpr VolumeStyle kNativeVolumeStyle = VolumeStyle::DevicePath;
#endif

// The question asked before `volume` (an item of the drive list) is overwritten:
// "Are you sure that you want to overwrite drive E:\ with the ZUV image?", or with the device
// path in place of "E:\".
std::string OverwriteQuestion(const std::string& volume, VolumeStyle style = kNativeVolumeStyle);

// What the raw write opens for a drive-list item: "\\.\E:" for "E:\"; a device path as it is.
std::string VolumePath(const std::string& volume, VolumeStyle style = kNativeVolumeStyle);

// Opens a volume for a raw write over it. Linux: refuses any volume of a disk that holds a
// mounted system file system; unmounts every file system mounted from the volume (and fails,
// saying which, when one can't be); opens it exclusively; its size is the capacity. Windows:
// opens, locks and dismounts the volume. Commit syncs everything to the device. `mode` must be
// UpdateInPlace: a volume is never created or shortened.
TargetOpening OpenVolumeTarget(const TargetRequest& request);

// The raw-write target over `fd`, a volume opened for writing by someone else (the drive
// service); it takes the descriptor. Its capacity is the block device's size, or `size` where
// `fd` is no block device.
std::unique_ptr<ImageTarget> MakeVolumeTarget(int fd, std::uint64_t size);

}  // namespace zuv::platform

namespace zuv::platform {

constexpr const char* kVerificationFailed = "card verification failed!";

// A target that writes nothing: it reads the volume at `path` back, past the system's caches,
// and compares what is there with each write. The first difference fails the write with
// kVerificationFailed.
TargetOpening OpenVerifyTarget(const TargetRequest& request);

// The same over `fd`, a volume opened for reading by someone else; it takes the descriptor.
std::unique_ptr<ImageTarget> MakeVerifyTarget(int fd);

}  // namespace zuv::platform
