/*
 * Reads mountinfo line by line, taking the third field as the device and the fifth as the mount
 * point; lines with fewer fields are skipped. Mount points go through UnescapePath, which decodes
 * in a single pass, so a decoded backslash never starts another escape.
 */
#include <fstream>
#include <sstream>

#include "platform/volumes/MountTable.h"

namespace zuv::platform {

namespace {

// 99 is above both bases, so one comparison with 8 or 16 refuses any other character; uppercase
// hex digits get 99 too.
int DigitValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
}

}  // namespace

std::vector<Mount> ReadMountTable(const std::filesystem::path& mountinfo) {
  std::vector<Mount> mounts;
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    if (fields >> id >> parent >> dev >> root >> point)
      mounts.push_back({dev, UnescapePath(point)});
  }
  return mounts;
}

std::string UnescapePath(const std::string& field) {
  std::string result;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::string rest = field.substr(i + 1, 3);
    const bool escape = field[i] == '\\' && rest.size() == 3;
    if (escape && rest[0] == 'x' && DigitValue(rest[1]) < 16 && DigitValue(rest[2]) < 16) {
      result += static_cast<char>(DigitValue(rest[1]) * 16 + DigitValue(rest[2]));
      i += 3;
    } else if (escape && DigitValue(rest[0]) < 8 && DigitValue(rest[1]) < 8 &&
               DigitValue(rest[2]) < 8) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      result += static_cast<char>(DigitValue(rest[0]) * 64 + DigitValue(rest[1]) * 8 +
                                  DigitValue(rest[2]));
      i += 3;
    } else {
      result += field[i];
    }
  }
  return result;
}

}  // namespace zuv::platform
