#include "PngFile.h"

namespace zuv::listing {

namespace {
constexpr const char* kNoPng = "this build can't make PNG files";
}

Result<std::vector<std::uint8_t>> EncodePng(const Picture&) {
  return Result<std::vector<std::uint8_t>>::Error(kNoPng);
}

Result<Picture> DecodePng(const std::vector<std::uint8_t>&) {
  return Result<Picture>::Error(kNoPng);
}

}  // namespace zuv::listing
