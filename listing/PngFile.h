// Pictures as PNG files, in memory: the caller saves the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "image/Status.h"
#include "listing/ListingScreen.h"

namespace zuv::listing {

// The picture as an 8-bit RGBA PNG file, alpha kept as it is (not premultiplied). Fails where
// the system's PNG library can't be loaded or used (the reason says what it said), and on a
// picture with no pixels or not as many bytes as its size (Windows).
Result<std::vector<std::uint8_t>> EncodePng(const Picture& picture);

// A PNG file's pixels as 8-bit RGBA, whatever its colour type. Fails on bytes that are no
// whole PNG file, and where the system's PNG library can't be loaded or used. On Windows it
// may be called on a thread that is already in a COM apartment of either kind.
Result<Picture> DecodePng(const std::vector<std::uint8_t>& file);

}  // namespace zuv::listing
