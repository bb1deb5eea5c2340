// The texts that name cards and say what a write does to one, as both front ends show them: the
// drive list's items, the question asked before a card is overwritten, sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives/RemovableDrives.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::jobs {

// "7.9 GB", "512.0 MB", "64 kB": decimal units, as drive makers count.
std::string FormatSize(std::uint64_t bytes);

// The card as a sentence names it: its label, or its device where it has none.
std::string CardCalled(const platform::RemovableVolume& volume);

// The line said while a card is written, once `seconds` of the write have gone by with `done`
// of `total` bytes written: "Writing HOLIDAY... 1.2 MB/s, 12 s left"; the speed and the time
// left only once a second has gone by and something was written.
std::string WritingLine(const std::string& card, std::uint64_t done, std::uint64_t total,
                        double seconds);

// One line of a drive list: "/dev/sdb1  7.9 GB".
std::string DescribeVolume(const platform::RemovableVolume& volume);

// The card as a person recognises it: "HOLIDAY, 256.0 MB, Generic SD reader"; "no label" where
// it has none, the vendor and model left out where unknown.
std::string NameCard(const platform::RemovableVolume& volume);

// What writing the card does to it: "Everything on it will be replaced; it is mounted at
// /media/card and will be unmounted first." The second half only where it is mounted.
std::string WhatWritingDoes(const platform::RemovableVolume& volume);

// What the question before a write adds about the card: its name and what writing it does,
// "HOLIDAY, 256.0 MB, Generic SD reader. Everything on it will be replaced; ...".
std::string DescribeOverwrite(const platform::RemovableVolume& volume);

// A drive list's item: the device or drive letter first, then the card's name with two blanks
// between the parts: "/dev/sdb1  HOLIDAY  256.0 MB  Generic SD reader".
std::string VolumeItemText(const platform::RemovableVolume& volume);

// The question asked before `volume` (an item of the drive list) is overwritten:
// "Are you sure that you want to overwrite drive E:\ with the ZUV image?", or with the device
// path in place of "E:\". A drive letter is the item's, as VolumePath takes it.
std::string OverwriteQuestion(const std::string& volume,
                              platform::VolumeStyle style = platform::kNativeVolumeStyle);

// The question asked once before several cards are overwritten at once: "Are you sure that
// you want to overwrite the drives /dev/sdb1, /dev/sdc1 and /dev/sdd1 with the ZUV image?"; for
// one card, OverwriteQuestion.
std::string OverwriteQuestion(const std::vector<std::string>& volumes,
                              platform::VolumeStyle style = platform::kNativeVolumeStyle);

}  // namespace zuv::jobs
