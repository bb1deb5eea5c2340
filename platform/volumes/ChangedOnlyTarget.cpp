#include "ChangedOnlyTarget.h"

#include <algorithm>
#include <cstring>

#include "AlignedBuffer.h"
#include "BuildImage.h"

namespace zuv::platform {

namespace {

class ChangedOnlyTarget : public ImageTarget {
 public:
  explicit ChangedOnlyTarget(std::unique_ptr<RawVolume> volume)
      : volume_(std::move(volume)), image_(kComparedPiece), card_(kComparedPiece) {}

  std::optional<std::uint64_t> Capacity() const override { return volume_->Capacity(); }

  Status Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const std::size_t n = std::min(size, kComparedPiece - fill_);
      std::memcpy(image_.Data() + fill_, data, n);
      fill_ += n;
      data += n;
      size -= n;
      if (fill_ == kComparedPiece) {
        Status settled = Settle();
        if (!settled.IsOk()) return settled;
      }
    }
    return Status::Ok();
  }

  Status Commit() override {
    if (fill_ > 0) {
      Status settled = Settle();
      if (!settled.IsOk()) return settled;
    }
    Status closed = volume_->Close();
    if (!closed.IsOk()) return Status::Error(message::kCouldNotWriteOutput, closed.Reason());
    return closed;
  }

 private:
  // Compares the piece held with the volume's bytes at its place, writes it where they differ,
  // and moves on to the next piece.
  Status Settle() {
    const std::size_t block = volume_->BlockSize();
    const std::size_t span = (fill_ + block - 1) / block * block;
    std::size_t got = 0;
    while (got < span) {
      Result<std::size_t> read = volume_->ReadAt(position_ + got, card_.Data() + got, span - got);
      if (!read) return Status::Error(message::kCouldNotWriteOutput, read.Reason());
      if (*read == 0) break;
      got += *read;
    }
    if (got < fill_ || std::memcmp(card_.Data(), image_.Data(), fill_) != 0) {
      // The rest of the last block keeps what the volume holds there.
      const std::size_t length = std::max(fill_, got);
      std::memcpy(image_.Data() + fill_, card_.Data() + fill_, length - fill_);
      Status written = volume_->WriteAt(position_, image_.Data(), length);
      if (!written.IsOk()) return Status::Error(message::kCouldNotWriteOutput, written.Reason());
    }
    position_ += fill_;
    fill_ = 0;
    return Status::Ok();
  }

  std::unique_ptr<RawVolume> volume_;
  AlignedBuffer image_;  // the piece of the image being gathered
  AlignedBuffer card_;   // what the volume holds at its place
  std::size_t fill_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ImageTarget> MakeChangedOnlyTarget(std::unique_ptr<RawVolume> volume) {
  return std::make_unique<ChangedOnlyTarget>(std::move(volume));
}

}  // namespace zuv::platform
