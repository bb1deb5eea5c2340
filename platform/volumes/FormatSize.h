// Sizes as people read them.
#pragma once

#include <cstdint>
#include <string>

namespace zuv::platform {

// "7.9 GB", "512.0 MB", "64 kB": decimal units, as drive makers count.
std::string FormatSize(std::uint64_t bytes);

}  // namespace zuv::platform
