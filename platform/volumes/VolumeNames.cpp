/*
 * Brings the spellings of a drive to one device form, \\.\X: with an upper-case letter, so that
 * names can be compared as text. DriveLetterOf does the reading for both VolumePath and
 * ResolveVolumeName. Where it finds no letter, the first falls back on the text's first character
 * and the second returns a failure.
 */
#include "platform/volumes/VolumeNames.h"

#include <cctype>

#include "platform/files/Paths.h"
#include "platform/volumes/VolumeTarget.h"

namespace zuv::platform {

namespace {

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The letter of a volume named "X:", "X:\" or "\\.\X:", upper-cased; 0 for any other text.
char DriveLetterOf(const std::string& name) {
  std::string rest = name;
  // "\\.\e:" is cut to "e:" and gives 'E', while "\\.\E:\" leaves three characters and gives 0.
  if (rest.compare(0, 4, "\\\\.\\") == 0) {
    rest.erase(0, 4);
    if (rest.size() != 2) return 0;  // no root folder after the device name
  }
  if (rest.size() < 2 || rest.size() > 3 || !IsLetter(rest[0]) || rest[1] != ':') return 0;
  // "E:/" gives 0 here, although IsDriveRoot accepts it.
  if (rest.size() == 3 && rest[2] != '\\') return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
}

}  // namespace

std::string VolumePath(const std::string& volume, VolumeStyle style) {
  if (style == VolumeStyle::DevicePath) return volume;
  const char letter = DriveLetterOf(volume);
  return "\\\\.\\" + std::string(1, letter ? letter : volume.substr(0, 1)[0]) + ":";
}

bool IsDriveRoot(const std::string& named, VolumeStyle style) {
  // The length of 3 keeps out both "E:" and the device form "\\.\E:", which name the volume and
  // not its root folder.
  return style == VolumeStyle::DriveLetter && named.size() == 3 && IsLetter(named[0]) &&
         named[1] == ':' && (named[2] == '\\' || named[2] == '/');
}

Result<std::string> ResolveVolumeName(const std::string& name, VolumeStyle style) {
  if (style == VolumeStyle::DevicePath) return MakeAbsolute(name);
  const char letter = DriveLetterOf(name);
  if (!letter) {
    return Status::Failure(ErrorKind::NotFound, "not a drive: name one as E:, E:\\ or \\\\.\\E:")
        .About(name);
  }
  return "\\\\.\\" + std::string(1, letter) + ":";
}

}  // namespace zuv::platform
