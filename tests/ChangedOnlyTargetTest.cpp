#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <sstream>
#include <vector>

#include "image/BuildImage.h"
#include "platform/files/FileSource.h"
#include "platform/volumes/ChangedOnlyTarget.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using platform::kComparedPiece;
using test::Bytes;

struct Written {
  std::uint64_t offset;
  std::size_t size;
  bool operator==(const Written& other) const {
    return offset == other.offset && size == other.size;
  }
};

std::ostream& operator<<(std::ostream& out, const Written& w) {
  return out << "{" << w.offset << ", " << w.size << "}";
}

// A volume in memory that keeps each write, refuses misaligned ones as a device read past the
// cache would, and can fail its reads.
class MemoryVolume : public platform::RawVolume {
 public:
  MemoryVolume(Bytes& bytes, std::vector<Written>& writes, std::size_t block)
      : bytes_(bytes), writes_(writes), block_(block) {}
  bool failReads = false;
  std::vector<std::uint64_t> reads;  // where each read began

  std::size_t BlockSize() const override { return block_; }
  std::optional<std::uint64_t> Capacity() const override { return bytes_.size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (failReads) return Result<std::size_t>::Failure(ErrorKind::Io, "Input/output error");
    reads.push_back(offset);
    EXPECT_EQ(offset % block_, 0u);
    EXPECT_EQ(into.size() % block_, 0u);
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min(into.size(), static_cast<std::size_t>(bytes_.size() - offset));
    std::memcpy(into.data(), bytes_.data() + offset, n);
    return n;
  }
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    EXPECT_EQ(offset % block_, 0u);
    EXPECT_EQ(bytes.size() % block_, 0u);
    EXPECT_LE(offset + bytes.size(), bytes_.size());
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    writes_.push_back({offset, bytes.size()});
    return Status::Ok();
  }
  Status Close() override { return Status::Ok(); }

 private:
  Bytes& bytes_;
  std::vector<Written>& writes_;
  std::size_t block_;
};

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
  return bytes;
}

// Feeds the image in writes of 7 sectors, as no piece boundary falls.
Status WriteImage(ImageTarget& target, const Bytes& image) {
  for (std::size_t at = 0; at < image.size();) {
    const std::size_t n = std::min<std::size_t>(7 * 512, image.size() - at);
    Status written = target.Write(std::span(image).subspan(at, n));
    if (!written.IsOk()) return written;
    at += n;
  }
  return target.Commit();
}

// The bytes of a card image built from one small file: a directory area that reads as one.
Bytes CardImageStart() {
  test::TempDir dir;
  std::ostringstream out;
  BuildRequest request;
  request.sources = {dir.File("game.prg", 3000, 4)};
  request.target = "card";
  request.openSource = platform::OpenFileSource;
  test::RecordingReporter reporter;
  BuildImage(
      request,
      [&](const TargetRequest&) { return TargetOpening(std::make_unique<StreamTarget>(out)); },
      reporter);
  const std::string bytes = out.str();
  return Bytes(bytes.begin(), bytes.end());
}

// An image of three and a half pieces and one sector, so that it ends inside a 4096-byte
// block, over a volume of 8 MiB: the volume then holds the image, and after it what it held,
// and only the pieces that differed were written; over a volume that holds no card image,
// ChangedOnlyOverImage writes every piece.
TEST(ChangedOnlyTarget, WritesOnlyThePiecesThatDiffer) {
  constexpr std::size_t kImage = 3 * kComparedPiece + kComparedPiece / 2 + 512;
  constexpr std::uint64_t kLast = 3 * kComparedPiece;
  constexpr std::size_t kLastSpan = kComparedPiece / 2 + 4096;
  Bytes image = Pattern(kImage, 1);
  const Bytes start = CardImageStart();
  std::copy(start.begin(), start.end(), image.begin());
  const Bytes elsewhere = Pattern(8 * kComparedPiece, 99);
  const std::vector<Written> all = {{0, kComparedPiece},
                                    {kComparedPiece, kComparedPiece},
                                    {2 * kComparedPiece, kComparedPiece},
                                    {kLast, kLastSpan}};
  const std::size_t none = std::string::npos;
  const std::size_t blankArea = none - 1;  // the first 16 KiB zeroed
  using R = VolumeRewrite;
  struct Case {
    const char* name;
    R rewrite;
    std::size_t changedAt;  // where the volume's copy of the image differs; none: nowhere
    bool holdsImage;        // else it holds other bytes throughout
    std::vector<Written> writes;
  };
  for (const Case& c : {
           Case{"the same image", R::ChangedOnly, none, true, {}},
           Case{"another image", R::ChangedOnly, none, false, all},
           Case{"a byte changed in the middle", R::ChangedOnly, kImage / 2, true, {all[1]}},
           Case{"a byte changed in the last sector", R::ChangedOnly, kImage - 1, true, {all[3]}},
           Case{"a blank directory area", R::ChangedOnly, blankArea, true, {all[0]}},
           Case{"the same image, only over one", R::ChangedOnlyOverImage, none, true, {}},
           Case{"a byte changed, only over an image",
                R::ChangedOnlyOverImage,
                kImage / 2,
                true,
                {all[1]}},
           Case{"no card image there", R::ChangedOnlyOverImage, blankArea, true, all},
           Case{"other bytes there", R::ChangedOnlyOverImage, none, false, all},
       }) {
    for (const std::size_t block : {std::size_t{512}, std::size_t{4096}}) {
      Bytes card = elsewhere;
      if (c.holdsImage) std::copy(image.begin(), image.end(), card.begin());
      if (c.changedAt == blankArea) {
        std::fill(card.begin(), card.begin() + 16384, 0);
      } else if (c.changedAt != none) {
        card[c.changedAt] ^= 0x40;
      }
      const Bytes before = card;
      std::vector<Written> writes;
      const auto target = platform::MakeChangedOnlyTarget(
          std::make_unique<MemoryVolume>(card, writes, block), c.rewrite);
      ASSERT_TRUE(WriteImage(*target, image).IsOk()) << c.name;

      EXPECT_TRUE(std::equal(image.begin(), image.end(), card.begin())) << c.name;
      EXPECT_TRUE(std::equal(card.begin() + kImage, card.end(), before.begin() + kImage))
          << c.name << ": the bytes after the image";
      std::vector<Written> expected = c.writes;
      if (block == 512) {
        for (Written& w : expected)
          w.size = std::min(w.size, static_cast<std::size_t>(kImage - w.offset));
      }
      EXPECT_EQ(writes, expected) << c.name << ", blocks of " << block;
    }
  }
}

TEST(ChangedOnlyTarget, AFailedReadFailsTheWriteWithTheSystemsReason) {
  Bytes card(2 * kComparedPiece);
  std::vector<Written> writes;
  auto volume = std::make_unique<MemoryVolume>(card, writes, 512);
  volume->failReads = true;
  const auto target =
      platform::MakeChangedOnlyTarget(std::move(volume), VolumeRewrite::ChangedOnly);
  const Status status = WriteImage(*target, Pattern(kComparedPiece, 3));
  EXPECT_EQ(status.Kind(), ErrorKind::Io);
  EXPECT_EQ(status.Reason(), "Input/output error");
  EXPECT_TRUE(writes.empty());
}

// A copy of what the volume holds (its old image, just kept) stands in for the volume's reads
// where it covers a whole piece: the volume is read only past it, and ends holding the image.
TEST(ChangedOnlyTarget, ComparesWithTheCopyOfWhatTheVolumeHoldsInPlaceOfReadingIt) {
  constexpr std::size_t kImage = 3 * kComparedPiece + 512;
  const Bytes image = Pattern(kImage, 1);
  Bytes card = image;
  card.resize(8 * kComparedPiece, 0x55);
  card[kComparedPiece + 5] ^= 1;      // in the copy
  card[3 * kComparedPiece + 3] ^= 1;  // past it
  test::MemoryFile copy;
  *copy.bytes = Bytes(card.begin(), card.begin() + 2 * kComparedPiece + 4096);
  std::vector<Written> writes;
  auto owned = std::make_unique<MemoryVolume>(card, writes, 4096);
  MemoryVolume& volume = *owned;
  const auto target =
      platform::MakeChangedOnlyTarget(std::move(owned), VolumeRewrite::ChangedOnly,
                                      std::make_shared<test::MemorySource>("copy", copy));
  ASSERT_TRUE(WriteImage(*target, image).IsOk());

  EXPECT_TRUE(std::equal(image.begin(), image.end(), card.begin()));
  EXPECT_EQ(writes,
            (std::vector<Written>{{kComparedPiece, kComparedPiece}, {3 * kComparedPiece, 4096}}));
  EXPECT_EQ(volume.reads, (std::vector<std::uint64_t>{2 * kComparedPiece, 3 * kComparedPiece}));
}

}  // namespace
}  // namespace zuv
