// A layout read as a source (what a folder is inside another image) reads as the builder writes
// the same layout: read in pieces that start and end anywhere, into a buffer that held other
// bytes, and with an entry that has shrunk since it was measured.
#include <gtest/gtest.h>

#include <sstream>

#include "image/BuildImage.h"
#include "image/LayoutSource.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;

// What WriteImage writes of `layout`.
Bytes Written(const ImageLayout& layout) {
  std::ostringstream out;
  test::RecordingReporter reporter;
  WriteImage(
      layout, "image", BuildMode::Create,
      [&](const TargetRequest&) {
        return TargetOpening(std::unique_ptr<ImageTarget>(std::make_unique<StreamTarget>(out)));
      },
      reporter);
  const std::string image = out.str();
  return Bytes(image.begin(), image.end());
}

// `source` read whole, `piece` bytes at a time, each into a buffer full of 0xEE.
Bytes ReadInPieces(LayoutSource& source, std::size_t piece) {
  Bytes read;
  for (std::uint64_t at = 0; at < source.Length(); at += piece) {
    Bytes buffer(piece, 0xEE);
    const ImageSource::Read got = source.ReadAt(at, buffer);
    EXPECT_TRUE(got.status.IsOk());
    buffer.resize(got.got);
    read.insert(read.end(), buffer.begin(), buffer.end());
  }
  return read;
}

TEST(LayoutSource, ReadsAsTheBuilderWritesIt) {
  test::MemoryFiles files;
  BuildRequest request;
  request.sources = {files.File("/a", 700, 1), files.File("/b", 1500, 2), files.File("/c", 512, 3),
                     files.File("/d", 1, 4)};
  request.header = "NESTED";
  request.openSource = files.Opener();
  Result<ImageLayout> layout = LayOut(request);
  ASSERT_TRUE(layout) << layout.Reason();
  LayoutSource source("folder", std::move(layout).Value());
  const Bytes whole = Written(source.Layout());
  ASSERT_EQ(whole.size(), source.Length());
  for (const std::size_t piece : {std::size_t{1000}, std::size_t{4096}, std::size_t{65536}}) {
    EXPECT_EQ(ReadInPieces(source, piece), whole) << piece;
  }
  // An entry shorter than it was measured reads as zeros after what it still holds.
  files.Write("/b", test::Pattern(600, 2));
  const Bytes shrunk = Written(source.Layout());
  ASSERT_NE(shrunk, whole);
  for (const std::size_t piece : {std::size_t{1000}, std::size_t{65536}}) {
    EXPECT_EQ(ReadInPieces(source, piece), shrunk) << piece;
  }
}

}  // namespace
}  // namespace zuv
