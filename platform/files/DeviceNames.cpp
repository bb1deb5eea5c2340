/*
 * Cuts a name down to the part that decides whether it is a device, then looks it up among the
 * reserved names.
 */
#include "platform/files/DeviceNames.h"

#include <set>

#include "image/EntryName.h"

namespace zuv::platform {

bool IsWindowsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  // For a base of spaces alone, find_last_not_of gives npos; npos + 1 is 0, so everything is
  // erased.
  base.erase(base.find_last_not_of(" .") + 1);
  base = FoldCase(base, CaseFold::Latin1);
  static const std::set<std::string> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (devices.count(base)) return true;
  if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  const char digit = base[3];
  return (digit >= '0' && digit <= '9') || digit == '\xB9' || digit == '\xB2' || digit == '\xB3';
}

}  // namespace zuv::platform
