// Windows: a volume's writes in whole sectors of its own size.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files/WinTarget.h"
#include "platform/volumes/ChangedOnlyTarget.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::ReadAll;
using test::Slice;

// A file stands in for a volume with sectors of 4096 bytes: writes of whole 512-byte sectors
// reach it in whole 4096-byte ones, and the last, partial one keeps the bytes after the image.
TEST(WinTarget, WritesWholeSectorsOfTheVolumesSize) {
  test::TempDir dir;
  const std::string card = dir.File("card.img", 3 * 4096, 0x55);
  const Bytes before = ReadAll(card);
  HANDLE handle = CreateFileA(card.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  platform::WinTarget target{platform::UniqueHandle(handle)};
  target.SetSectorSize(4096);
  Bytes image;
  for (std::size_t size : {1024u, 4096u, 512u, 2048u}) {  // ends 3584 bytes into the 2nd sector
    const Bytes piece(size, static_cast<std::uint8_t>(size >> 8));
    ASSERT_TRUE(target.Write(piece).IsOk());
    image.insert(image.end(), piece.begin(), piece.end());
  }
  ASSERT_TRUE(target.Commit().IsOk());
  const Bytes after = ReadAll(card);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Slice(after, 0, image.size()), image);
  EXPECT_EQ(Slice(after, image.size(), after.size() - image.size()),
            Slice(before, image.size(), before.size() - image.size()));
}

// The comparing writer over a volume's handle, reading and writing at offsets: the card then
// holds the image, and its last, partial 4096-byte sector keeps the bytes after the image.
TEST(WinTarget, ChangedOnlyWritesThePieceThatDiffers) {
  constexpr std::size_t kPiece = platform::kComparedPiece;
  test::TempDir dir;
  const std::string card = dir.File("card.img", 3 * kPiece, 0x55);
  Bytes image = Slice(ReadAll(card), 0, kPiece + 5000);
  image.resize(kPiece + 5120);  // whole 512-byte sectors, ending inside a 4096-byte one
  image[kPiece + 100] ^= 1;
  const Bytes before = ReadAll(card);
  HANDLE handle = CreateFileA(card.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const auto target = platform::MakeChangedOnlyTarget(platform::UniqueHandle(handle), 3 * kPiece,
                                                      4096, VolumeRewrite::ChangedOnly);
  ASSERT_TRUE(target->Write(image).IsOk());
  ASSERT_TRUE(target->Commit().IsOk());
  const Bytes after = ReadAll(card);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Slice(after, 0, image.size()), image);
  EXPECT_EQ(Slice(after, image.size(), after.size() - image.size()),
            Slice(before, image.size(), before.size() - image.size()));
}

}  // namespace
}  // namespace zuv
