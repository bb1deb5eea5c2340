// Writing an image raw over a removable drive's volume, from the volume's first byte on.
#pragma once

#include <optional>
#include <string>

#include "ImageTarget.h"
#include "Paths.h"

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

// What the raw write opens for a drive-list item: "\\.\E:" for "E:\" (or "E:", "\\.\E:"); a
// device path as it is.
std::string VolumePath(const std::string& volume, VolumeStyle style = kNativeVolumeStyle);

// The volume that `zuvimage write` is given, as OpenVolumeTarget takes it. Drive letters: only
// "X:", "X:\" or "\\.\X:" (either case), as "\\.\X:"; anything else, such as a file name that
// starts with a letter, is refused with the reason. Device paths: made absolute (MakeAbsolute).
AbsolutePath ResolveVolumeName(const std::string& name, VolumeStyle style = kNativeVolumeStyle);

// Opens a volume for a raw write over it. Linux: a relative path is taken from the current
// folder; refuses any volume of a disk that holds a mounted system file system; then, before
// anything is unmounted, an image longer than the volume and a source on any file system of the
// volume's disk (RefuseBeforeWriting); unmounts every file system mounted from the volume (and
// fails, saying which, when one can't be); opens it exclusively (MakeVolumeTarget). Windows:
// opens, locks and dismounts the volume. Commit syncs everything to the device. The mode must
// be UpdateInPlace: a volume is never created or shortened.
TargetOpening OpenVolumeTarget(const TargetRequest& request);

#ifndef _WIN32
// The refusals that must come before a volume is unmounted, for the volume open on `fd` (kept
// open): DoesNotFit for an image longer than it, SourceOnTarget for a source on a file system of
// its disk (any partition, or a device stacked on one). For a regular file (a disk image written
// as a card), SourceOnTarget when it is one of the sources; nothing else.
std::optional<TargetOpening> RefuseBeforeWriting(int fd, const TargetRequest& request);
// The same for a volume known by its device number and size (as UDisks2 gives them), where the
// caller may not open the device itself.
std::optional<TargetOpening> RefuseBeforeWriting(std::uint64_t deviceNumber, std::uint64_t size,
                                                 const TargetRequest& request);

// The raw writer over a volume already open for writing on `fd` (unmounted, ideally opened
// exclusively), which it takes over, closing it also when it refuses (as RefuseBeforeWriting
// does). Writes go past the cache in whole logical blocks (BLKSSZGET; 4096 for a file), the last
// partial block through the cache, then a sync on Commit.
TargetOpening MakeVolumeTarget(int fd, const TargetRequest& request);
#endif

}  // namespace zuv::platform

namespace zuv::platform {

constexpr const char* kVerificationFailed = "card verification failed!";

// A target that writes nothing: it reads the volume at `path` back, past the system's caches,
// and compares what is there with each write. The first difference fails the write with
// kVerificationFailed. Reads cover whole logical blocks, so that an image of any length
// verifies on a volume of 4096-byte sectors.
TargetOpening OpenVerifyTarget(const TargetRequest& request);

// The same over `fd`, a volume opened for reading by someone else; it takes the descriptor.
std::unique_ptr<ImageTarget> MakeVerifyTarget(int fd);

}  // namespace zuv::platform
