/*
 * Writes a temporary file in pieces through Append and reads it back through ReadAt, within the
 * file, across its end and past it.
 */
#include <gtest/gtest.h>

#include "platform/files/TempFile.h"
#include "tests/TestSupport.h"

namespace zuv::test {
namespace {

// Bytes appended in pieces read back at any offset; nothing is read past what was written.
TEST(TempFileTest, ReadsBackWhatWasAppended) {
  auto file = platform::CreateTempFile("games.zip/disk.d64");
  ASSERT_TRUE(file) << file.Reason();
  platform::TempFile& temp = **file;
  EXPECT_EQ(temp.Path(), "games.zip/disk.d64");
  const Bytes bytes = Pattern(200000, 9);
  // Three pieces: 70000, 70000 and 60000 bytes.
  for (std::size_t at = 0; at < bytes.size(); at += 70000) {
    const std::size_t size = std::min<std::size_t>(70000, bytes.size() - at);
    ASSERT_TRUE(temp.Append(bytes.data() + at, size).IsOk());
  }
  EXPECT_EQ(temp.Length(), bytes.size());
  // Ten bytes more than were written: the read stops short and is still Ok, so callers must look
  // at `got`.
  Bytes back(bytes.size() + 10);
  const auto read = temp.ReadAt(0, back);
  ASSERT_TRUE(read.status.IsOk()) << read.status.Reason();
  EXPECT_EQ(read.got, bytes.size());
  back.resize(read.got);
  EXPECT_EQ(back, bytes);
  // Only 200000 - 199990 = 10 bytes are left there.
  const auto tail = temp.ReadAt(199990, std::span(back).first(100));
  EXPECT_EQ(tail.got, 10u);
  EXPECT_EQ(temp.ReadAt(300000, std::span(back).first(1)).got, 0u);
}

}  // namespace
}  // namespace zuv::test
