#include "jobs/WriteBehind.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files/AlignedBuffer.h"

namespace zuv::jobs {

namespace {

// The buffers: the piece the card is writing, and the next, copied meanwhile so that the card
// goes on to it at once. Write returns once the card has taken every piece but the one it
// was handed: the builder reads and digests the next while the card takes it, and its progress
// runs ahead of the card by that piece alone.
constexpr std::size_t kPieces = 2;

class WriteBehindTarget : public ImageTarget {
 public:
  explicit WriteBehindTarget(std::unique_ptr<ImageTarget> inner)
      : inner_(std::move(inner)), free_(kPieces), thread_([this] { Loop(); }) {}

  // Without a Commit the write is abandoned: the pieces not yet written are let go.
  ~WriteBehindTarget() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  WriteBehindTarget(const WriteBehindTarget&) = delete;
  WriteBehindTarget& operator=(const WriteBehindTarget&) = delete;

  std::optional<std::uint64_t> Capacity() const override { return inner_->Capacity(); }

  Status Write(std::span<const std::uint8_t> bytes) override {
    std::unique_lock<std::mutex> lock(mutex_);
    taken_.wait(lock, [this] { return !failure_.IsOk() || !free_.empty(); });
    if (!failure_.IsOk()) return failure_;
    Piece piece = std::move(free_.back());
    free_.pop_back();
    lock.unlock();
    if (!piece.buffer || piece.buffer->Size() < bytes.size()) {
      piece.buffer = std::make_unique<platform::AlignedBuffer>(bytes.size());
    }
    std::copy(bytes.begin(), bytes.end(), piece.buffer->Data());
    piece.size = bytes.size();
    lock.lock();
    waiting_.push_back(std::move(piece));
    ++handed_;
    wake_.notify_all();
    taken_.wait(lock, [this] { return !failure_.IsOk() || written_ + 1 >= handed_; });
    return failure_;
  }

  // Once every piece is written, as the card's target would be told with no piece waiting.
  void SourcesDone() override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taken_.wait(lock, [this] { return waiting_.empty() && !writing_; });
    }
    inner_->SourcesDone();
  }

  Status Commit() override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taken_.wait(lock, [this] { return waiting_.empty() && !writing_; });
      if (!failure_.IsOk()) return failure_;
    }
    return inner_->Commit();
  }

 private:
  struct Piece {
    std::unique_ptr<platform::AlignedBuffer> buffer;  // made on its first use
    std::size_t size = 0;
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      Piece piece = std::move(waiting_.front());
      waiting_.pop_front();
      const bool write = failure_.IsOk();
      writing_ = true;
      lock.unlock();
      Status written = write ? inner_->Write({piece.buffer->Data(), piece.size}) : Status::Ok();
      lock.lock();
      writing_ = false;
      ++written_;
      if (!written.IsOk() && failure_.IsOk()) failure_ = std::move(written);
      free_.push_back(std::move(piece));
      taken_.notify_all();
    }
  }

  std::unique_ptr<ImageTarget> inner_;
  std::mutex mutex_;
  std::condition_variable wake_;   // a piece waits, or the target goes
  std::condition_variable taken_;  // a piece was written, or refused
  std::vector<Piece> free_;
  std::deque<Piece> waiting_;
  bool writing_ = false;
  std::uint64_t handed_ = 0;   // pieces handed over
  std::uint64_t written_ = 0;  // of them, those the card has taken or let go
  bool stopping_ = false;
  Status failure_;      // the first piece the card refused
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace

std::unique_ptr<ImageTarget> WritingBehind(std::unique_ptr<ImageTarget> inner) {
  return std::make_unique<WriteBehindTarget>(std::move(inner));
}

}  // namespace zuv::jobs
