/*
 * Converts pictures to PNG bytes and back through libpng's simplified API, its functions looked up
 * at first use. Both directions give up when that lookup fails, then work on a local png_image,
 * which carries the size, the format and, after a failure, the message for the returned error.
 */
#include <png.h>

#include <memory>

#include "listing/LoadedFunctions.h"
#include "listing/PngFile.h"

namespace zuv::listing {

namespace {

#define ZUV_PNG_FUNCTIONS(X)          \
  X(png_image_write_to_memory)        \
  X(png_image_begin_read_from_memory) \
  X(png_image_finish_read)            \
  X(png_image_free)
ZUV_LOADED_FUNCTIONS(Png, LoadPng, "libpng16.so.16", ZUV_PNG_FUNCTIONS)

constexpr const char* kNoPng = "libpng (Debian package libpng16-16) can't be loaded";

// Frees what libpng allocated behind the struct, not the struct itself, which is a local.
// LoadPng() isn't null here: owners are made only after that check.
struct ImageFree {
  void operator()(png_image* image) const { LoadPng()->png_image_free(image); }
};

}  // namespace

Result<std::vector<std::uint8_t>> EncodePng(const Picture& picture) {
  const Png* png = LoadPng();
  if (!png) return Result<std::vector<std::uint8_t>>::Error("can't make the PNG file", kNoPng);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  const std::unique_ptr<png_image, ImageFree> owner(&image);
  // With no buffer the first call only reports the size needed; the second writes and sets size to
  // the bytes used.
  png_alloc_size_t size = 0;
  if (!png->png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr)) {
    return Result<std::vector<std::uint8_t>>::Error("can't make the PNG file", image.message);
  }
  std::vector<std::uint8_t> file(size);
  if (!png->png_image_write_to_memory(&image, file.data(), &size, 0, picture.rgba.data(), 0,
                                      nullptr)) {
    return Result<std::vector<std::uint8_t>>::Error("can't make the PNG file", image.message);
  }
  file.resize(size);
  return file;
}

Result<Picture> DecodePng(const std::vector<std::uint8_t>& file) {
  const Png* png = LoadPng();
  if (!png) return Result<Picture>::Error("can't read the PNG file", kNoPng);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::unique_ptr<png_image, ImageFree> owner(&image);
  if (!png->png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    return Result<Picture>::Error("not a PNG file", image.message);
  }
  // Must come between the two reads: the first fills in the file's own format, while
  // PNG_IMAGE_SIZE and the second read go by this one, so 2x3 pixels take 24 bytes.
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png->png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    return Result<Picture>::Error("not a whole PNG file", image.message);
  }
  return picture;
}

}  // namespace zuv::listing
