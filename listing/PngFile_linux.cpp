#include <png.h>

#include <memory>

#include "PngFile.h"

namespace zuv::listing {

namespace {

struct ImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

Result<std::vector<std::uint8_t>> EncodePng(const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  const std::unique_ptr<png_image, ImageFree> owner(&image);
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr)) {
    return Result<std::vector<std::uint8_t>>::Error("can't make the PNG file", image.message);
  }
  std::vector<std::uint8_t> file(size);
  if (!png_image_write_to_memory(&image, file.data(), &size, 0, picture.rgba.data(), 0, nullptr)) {
    return Result<std::vector<std::uint8_t>>::Error("can't make the PNG file", image.message);
  }
  file.resize(size);
  return file;
}

Result<Picture> DecodePng(const std::vector<std::uint8_t>& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::unique_ptr<png_image, ImageFree> owner(&image);
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    return Result<Picture>::Error("not a PNG file", image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    return Result<Picture>::Error("not a whole PNG file", image.message);
  }
  return picture;
}

}  // namespace zuv::listing
