/*
 * Builds the texts that show a volume to the user, from a short line to a warning before writing.
 * CardParts gathers the pieces of a card's name, and NameCard and VolumeItemText join them with
 * different separators.
 */
#include "platform/drives/RemovableDrives.h"

#include "platform/volumes/FormatSize.h"

namespace zuv::platform {

std::string DescribeVolume(const RemovableVolume& volume) {
  return volume.device + "  " + FormatSize(volume.size);
}

namespace {

// The parts of the card's name: its label, its size, the drive that holds it.
std::vector<std::string> CardParts(const RemovableVolume& volume) {
  std::vector<std::string> parts = {volume.label.empty() ? "no label" : volume.label,
                                    FormatSize(volume.size)};
  std::string drive = volume.vendor;
  // The blank goes in only between a vendor and a model; with both unknown, the drive is left out
  // of the parts.
  if (!volume.model.empty()) drive += (drive.empty() ? "" : " ") + volume.model;
  if (!drive.empty()) parts.push_back(drive);
  return parts;
}

// The separator is skipped while the text is still empty, which works because the first of
// CardParts is never empty.
std::string Joined(const std::vector<std::string>& parts, const std::string& between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

}  // namespace

std::string NameCard(const RemovableVolume& volume) {
  return Joined(CardParts(volume), ", ");
}

std::string WhatWritingDoes(const RemovableVolume& volume) {
  if (volume.mountPoints.empty()) return "Everything on it will be replaced.";
  std::string places = volume.mountPoints.front();
  // The last place gets " and ", those before it a comma: with /a, /b and /c, i = 1 adds ", /b"
  // and i = 2 adds " and /c", giving "/a, /b and /c".
  for (std::size_t i = 1; i < volume.mountPoints.size(); ++i) {
    places += (i + 1 == volume.mountPoints.size() ? " and " : ", ") + volume.mountPoints[i];
  }
  return "Everything on it will be replaced; it is mounted at " + places +
         " and will be unmounted first.";
}

std::string DescribeOverwrite(const RemovableVolume& volume) {
  return NameCard(volume) + ". " + WhatWritingDoes(volume);
}

std::string VolumeItemText(const RemovableVolume& volume) {
  return volume.device + "  " + Joined(CardParts(volume), "  ");
}

}  // namespace zuv::platform
