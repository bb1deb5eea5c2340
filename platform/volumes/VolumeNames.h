// How volumes are named in drive lists and on the command line.
#pragma once

#include <string>

#include "platform/files/Paths.h"

namespace zuv::platform {

// How volumes are named: by drive letter ("E:\", Windows) or by device path ("/dev/sdb1").
enum class VolumeStyle { DriveLetter, DevicePath };
// The build says which one this system uses (ZUV_DRIVE_LETTERS).
constexpr VolumeStyle kNativeVolumeStyle =
    ZUV_DRIVE_LETTERS ? VolumeStyle::DriveLetter : VolumeStyle::DevicePath;

// What the raw write opens for a drive-list item: "\\.\E:" for "E:\" (or "E:", "\\.\E:"); a
// device path as it is.
std::string VolumePath(const std::string& volume, VolumeStyle style = kNativeVolumeStyle);

// The volume that `zuvimage write` is given, as OpenVolumeTarget takes it. Drive letters: only
// "X:", "X:\" or "\\.\X:" (either case), as "\\.\X:"; anything else, such as a file name that
// starts with a letter, is refused with the reason (Reason(); Subject() is the name). Device
// paths: made absolute (MakeAbsolute).
Result<std::string> ResolveVolumeName(const std::string& name,
                                      VolumeStyle style = kNativeVolumeStyle);

// Whether `named` (as ResolveVolumeName gives it) is the drive-list item `listed`: the same
// VolumePath, or, on Linux, a block device of the same number (a node of any name, a link) or
// the same file; on Windows the same file.
bool IsSameVolume(const std::string& listed, const std::string& named);

// Whether `named` (as ResolveVolumeName gives it, or a set's row) is a drive's volume rather
// than a file or a folder: on Linux a block device (links followed), on Windows "\\.\X:" (a
// drive's root "X:\" is its folder).
bool IsVolume(const std::string& named);

// Whether `named` is a drive's root folder ("E:\", drive letters only): the files of the volume
// the system mounted there, never the card's raw bytes (those are VolumePath's "\\.\E:").
bool IsDriveRoot(const std::string& named, VolumeStyle style = kNativeVolumeStyle);

}  // namespace zuv::platform
