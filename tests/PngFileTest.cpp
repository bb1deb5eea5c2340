// PNG files in memory: pixels kept exactly, alpha included, and damaged files refused.
#include <gtest/gtest.h>

#include "listing/PngFile.h"
#include "tests/TestSupport.h"

namespace zuv::listing {
namespace {

using test::Bytes;

// Red, green and blue apart, and alpha that is neither opaque nor clear: a swapped channel or
// premultiplied colours show.
TEST(PngFileTest, PixelsComeBackAsTheyWent) {
  const Picture picture{
      3, 1, {0x10, 0x20, 0x30, 0xFF, 0xC0, 0x80, 0x40, 0x80, 0xFF, 0x00, 0x01, 0x00}};
  const Result<Bytes> file = EncodePng(picture);
  ASSERT_TRUE(file.IsOk()) << file.Message() << " " << file.Reason();
  const Result<Picture> back = DecodePng(*file);
  ASSERT_TRUE(back.IsOk()) << back.Message() << " " << back.Reason();
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 1);
  EXPECT_EQ(back->rgba, picture.rgba);
}

TEST(PngFileTest, DamagedFilesAreRefused) {
  const Bytes whole = test::ReadAll(ZUV_GOLDEN_DIR "/header.png");
  ASSERT_GT(whole.size(), 100u);
  struct Case {
    const char* what;
    Bytes file;
  };
  const auto half = static_cast<std::ptrdiff_t>(whole.size() / 2);
  for (const Case& c : {
           Case{"empty", {}},
           Case{"no PNG", Bytes(200, 'x')},
           Case{"its signature only", Bytes(whole.begin(), whole.begin() + 8)},
           Case{"cut in half", Bytes(whole.begin(), whole.begin() + half)},
       }) {
    const Result<Picture> picture = DecodePng(c.file);
    EXPECT_FALSE(picture.IsOk()) << c.what;
    EXPECT_FALSE(picture.Message().empty()) << c.what;
  }
}

}  // namespace
}  // namespace zuv::listing
