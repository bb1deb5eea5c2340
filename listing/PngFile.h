// Pictures as PNG files, in memory: the caller saves the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "ListingScreen.h"
#include "Status.h"

namespace zuv::listing {

// The picture as an 8-bit RGBA PNG file. Fails where this build has no PNG encoder (Windows).
Result<std::vector<std::uint8_t>> EncodePng(const Picture& picture);

// A PNG file's pixels as 8-bit RGBA, whatever its colour type. Fails on bytes that are no
// whole PNG file, and where this build has no PNG decoder (Windows).
Result<Picture> DecodePng(const std::vector<std::uint8_t>& file);

}  // namespace zuv::listing
