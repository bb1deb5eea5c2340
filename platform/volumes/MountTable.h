// The mounted file systems, as Linux lists them in /proc/self/mountinfo.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zuv::platform {

struct Mount {
  std::string dev;    // "major:minor" of the mounted device
  std::string point;  // where it is mounted
};

// Every mount, in the file's order; none when it can't be read.
std::vector<Mount> ReadMountTable(const std::filesystem::path& mountinfo);

// Undoes the escapes of mountinfo (\ooo) and of udev's link names (\xhh).
std::string UnescapePath(const std::string& field);

}  // namespace zuv::platform
