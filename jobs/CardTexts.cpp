/*
 * Builds the sentences and list items about cards from a volume's fields, or from plain device
 * names and numbers, without reading a drive or keeping state. CardParts gathers label, size and
 * drive in one place, so NameCard and VolumeItemText describe a card alike and differ in the
 * separator and the device in front. DescribeOverwrite joins that name to WhatWritingDoes.
 */
#include "jobs/CardTexts.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace zuv::jobs {

// The unit is chosen before rounding, so 999,999,999 bytes gives "1000.0 MB". Below a megabyte the
// division cuts off: 64,999 gives "64 kB" and 999 gives "0 kB".
std::string FormatSize(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000000ull) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1000000ull) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%llu kB", static_cast<unsigned long long>(bytes / 1000));
  }
  return text;
}

std::string CardCalled(const platform::RemovableVolume& volume) {
  return volume.label.empty() ? volume.device : volume.label;
}

std::string WritingLine(const std::string& card, std::uint64_t done, std::uint64_t total,
                        double seconds) {
  std::string line = "Writing " + card + "...";
  // Keeps the divisions below sound: with nothing done the speed would be zero and the time left
  // endless.
  if (seconds < 1 || done == 0) return line;
  const double speed = static_cast<double>(done) / seconds;
  // The test keeps the unsigned difference from wrapping where `done` has passed `total`. With
  // 12,000,000 of 26,400,000 bytes done in 10 s, the speed is 1,200,000 a second, and the
  // remaining 14,400,000 take 12 s.
  const double left = done < total ? static_cast<double>(total - done) / speed : 0;
  const auto whole = static_cast<unsigned long long>(std::ceil(left));
  char time[32];
  if (whole < 120) {
    std::snprintf(time, sizeof time, "%llu s left", whole);
  } else {
    // Rounded up like the seconds: 120 s gives 179 / 60 = 2 min, 121 s gives 180 / 60 = 3 min.
    std::snprintf(time, sizeof time, "%llu min left", (whole + 59) / 60);
  }
  return line + " " + FormatSize(static_cast<std::uint64_t>(speed)) + "/s, " + time;
}

std::string DescribeVolume(const platform::RemovableVolume& volume) {
  return volume.device + "  " + FormatSize(volume.size);
}

namespace {

// The parts of the card's name: its label, its size, the drive that holds it.
std::vector<std::string> CardParts(const platform::RemovableVolume& volume) {
  std::vector<std::string> parts = {volume.label.empty() ? "no label" : volume.label,
                                    FormatSize(volume.size)};
  std::string drive = volume.vendor;
  if (!volume.model.empty()) drive += (drive.empty() ? "" : " ") + volume.model;
  if (!drive.empty()) parts.push_back(drive);
  return parts;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& between) {
  std::string text;
  // Empty text marks the first part, so an empty first part would lose its separator. CardParts
  // begins with the label or "no label", which is never empty.
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

}  // namespace

std::string NameCard(const platform::RemovableVolume& volume) {
  return Joined(CardParts(volume), ", ");
}

std::string WhatWritingDoes(const platform::RemovableVolume& volume) {
  if (volume.mountPoints.empty()) return "Everything on it will be replaced.";
  std::string places = volume.mountPoints.front();
  for (std::size_t i = 1; i < volume.mountPoints.size(); ++i) {
    // The last place is joined with " and ", those before it with commas: "a and b", "a, b and c".
    places += (i + 1 == volume.mountPoints.size() ? " and " : ", ") + volume.mountPoints[i];
  }
  return "Everything on it will be replaced; it is mounted at " + places +
         " and will be unmounted first.";
}

std::string DescribeOverwrite(const platform::RemovableVolume& volume) {
  return NameCard(volume) + ". " + WhatWritingDoes(volume);
}

std::string VolumeItemText(const platform::RemovableVolume& volume) {
  return volume.device + "  " + Joined(CardParts(volume), "  ");
}

namespace {

// A drive as the question names it: "E:\\", or the device path.
std::string QuestionDrive(const std::string& volume, platform::VolumeStyle style) {
  // Without drive letters the item is already the path to show. With them, the letter stands at
  // position 4 of "\\.\E:".
  if (style != platform::VolumeStyle::DriveLetter) return volume;
  // "\\.\E:": the letter as the raw write takes it, the drive list's first character where
  // the item names no drive.
  return platform::VolumePath(volume, style).substr(4, 1) + ":\\";
}

}  // namespace

std::string OverwriteQuestion(const std::string& volume, platform::VolumeStyle style) {
  return "Are you sure that you want to overwrite drive " + QuestionDrive(volume, style) +
         " with the ZUV image?";
}

std::string OverwriteQuestion(const std::vector<std::string>& volumes,
                              platform::VolumeStyle style) {
  // One card gets the singular sentence; the text below is worded for several.
  if (volumes.size() == 1) return OverwriteQuestion(volumes.front(), style);
  std::string drives;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (i > 0) drives += i + 1 == volumes.size() ? " and " : ", ";
    drives += QuestionDrive(volumes[i], style);
  }
  return "Are you sure that you want to overwrite the drives " + drives + " with the ZUV image?";
}

}  // namespace zuv::jobs
