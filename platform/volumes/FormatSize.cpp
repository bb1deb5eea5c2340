/*
 * Picks GB, MB or kB by decimal thresholds and prints into a fixed buffer.
 */
#include "platform/volumes/FormatSize.h"

#include <cstdio>

namespace zuv::platform {

std::string FormatSize(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000000ull) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1000000ull) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    // Whole kB, rounded down: 65535 bytes give "65 kB" and 999 give "0 kB".
    std::snprintf(text, sizeof text, "%llu kB", static_cast<unsigned long long>(bytes / 1000));
  }
  return text;
}

}  // namespace zuv::platform
