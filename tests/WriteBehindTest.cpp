#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "jobs/WriteBehind.h"

namespace zuv::jobs {
namespace {

// What reached the card, and whether it was committed; the piece numbered `refused` (from 0)
// and every one after it are refused.
struct Card {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> pieces;  // the size of each piece taken
  bool committed = false;
  std::size_t refused = SIZE_MAX;
};

class CardTarget : public ImageTarget {
 public:
  explicit CardTarget(Card& card) : card_(card) {}
  std::optional<std::uint64_t> Capacity() const override { return 1 << 30; }
  Status Write(std::span<const std::uint8_t> data) override {
    if (card_.pieces.size() + refusedSoFar_ >= card_.refused) {
      ++refusedSoFar_;
      return Status::Failure(ErrorKind::Io, "Input/output error");
    }
    card_.bytes.insert(card_.bytes.end(), data.begin(), data.end());
    card_.pieces.push_back(data.size());
    return Status::Ok();
  }
  Status Commit() override {
    card_.committed = true;
    return Status::Ok();
  }

 private:
  Card& card_;
  std::size_t refusedSoFar_ = 0;
};

// `size` bytes counting up from `from`.
std::vector<std::uint8_t> Counting(std::size_t size, std::uint8_t from) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), from);
  return bytes;
}

TEST(WriteBehindTest, EveryPieceReachesTheCardWholeAndInOrderBeforeItIsCommitted) {
  // More pieces than the target has buffers, a piece larger than those before it (its buffer
  // grows), and one smaller after it (the larger buffer holds it).
  const std::vector<std::size_t> sizes = {512, 4096, 4096, 1 << 20, 512, 8192, 4096, 512};
  Card card;
  std::vector<std::uint8_t> written;
  {
    const std::unique_ptr<ImageTarget> target = WritingBehind(std::make_unique<CardTarget>(card));
    EXPECT_EQ(target->Capacity(), std::optional<std::uint64_t>(1 << 30));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::vector<std::uint8_t> piece = Counting(sizes[i], static_cast<std::uint8_t>(i));
      ASSERT_TRUE(target->Write(piece).IsOk());
      written.insert(written.end(), piece.begin(), piece.end());
    }
    ASSERT_TRUE(target->Commit().IsOk());
    EXPECT_TRUE(card.committed);
  }
  EXPECT_EQ(card.pieces, sizes);
  EXPECT_EQ(card.bytes, written);
}

// A piece the card refuses fails the Write after it, or the Commit where it was the last: the
// card's reason, nothing written after it, and the card not committed.
TEST(WriteBehindTest, APieceTheCardRefusesFailsWhatFollowsAndNothingAfterItIsWritten) {
  struct Case {
    std::size_t pieces;
    std::size_t refused;
  };
  for (const Case c : {Case{8, 2}, Case{3, 2}, Case{1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.refused << " of " << c.pieces);
    Card card;
    card.refused = c.refused;
    const std::unique_ptr<ImageTarget> target = WritingBehind(std::make_unique<CardTarget>(card));
    Status failed;
    for (std::size_t i = 0; i < c.pieces && failed.IsOk(); ++i) {
      failed = target->Write(Counting(4096, 0));
    }
    if (failed.IsOk()) failed = target->Commit();
    EXPECT_EQ(failed.Reason(), "Input/output error");
    EXPECT_EQ(card.pieces.size(), c.refused);
    EXPECT_FALSE(card.committed);
    EXPECT_FALSE(target->Commit().IsOk());
  }
}

}  // namespace
}  // namespace zuv::jobs
