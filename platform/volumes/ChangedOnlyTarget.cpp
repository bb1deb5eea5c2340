#include "platform/volumes/ChangedOnlyTarget.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <sstream>

#include "image/ImageReader.h"
#include "platform/files/AlignedBuffer.h"

namespace zuv::platform {

namespace {

// Whether `size` bytes from a volume's start read as a card image's directory area.
bool HoldsCardImage(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  return ReadImage(in, size).notAnImage.empty();
}

class ChangedOnlyTarget : public ImageTarget {
 public:
  ChangedOnlyTarget(std::unique_ptr<RawVolume> volume, VolumeRewrite rewrite,
                    std::shared_ptr<ImageSource> holds)
      : volume_(std::move(volume)),
        holds_(std::move(holds)),
        image_(kComparedPiece),
        card_(kComparedPiece),
        onlyOverImage_(rewrite == VolumeRewrite::ChangedOnlyOverImage) {}

  std::optional<std::uint64_t> Capacity() const override { return volume_->Capacity(); }

  Status Write(std::span<const std::uint8_t> bytes) override {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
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
    return volume_->Close();
  }

 private:
  // Compares the piece held with the volume's bytes at its place, writes it where they differ,
  // and moves on to the next piece.
  Status Settle() {
    const std::size_t block = volume_->BlockSize();
    const std::size_t span = (fill_ + block - 1) / block * block;
    std::size_t got = 0;  // bytes of the volume in card_, from the piece's start
    if (compare_) {
      Result<std::size_t> read = Known(span) ? ReadKnown(span) : ReadCard(0, span);
      if (!read) return read.GetStatus();
      got = *read;
      if (onlyOverImage_ && position_ == 0 && !HoldsCardImage(card_.Data(), got)) {
        compare_ = false;  // written in full from here on, unread
      }
    }
    if (!compare_ || got < fill_ || std::memcmp(card_.Data(), image_.Data(), fill_) != 0) {
      std::size_t length = fill_;
      if (span > fill_) {
        // The rest of the last block keeps what the volume holds there.
        const std::size_t last = span - block;
        if (got <= last) {
          Result<std::size_t> read = ReadCard(last, block);
          if (!read) return read.GetStatus();
          got = last + *read;
        }
        length = std::max(fill_, got);
        std::memcpy(image_.Data() + fill_, card_.Data() + fill_, length - fill_);
      }
      Status written = volume_->WriteAt(position_, {image_.Data(), length});
      if (!written.IsOk()) return written;
    }
    position_ += fill_;
    fill_ = 0;
    return Status::Ok();
  }

  // Whether the copy of what the volume holds covers the `span` bytes from the piece's start.
  // Its length is asked for once, at the first piece: the guard before it let the copy end.
  bool Known(std::size_t span) {
    if (!holdsLength_) holdsLength_ = holds_ ? holds_->Length() : 0;
    return position_ + span <= *holdsLength_;
  }

  // Reads `span` bytes at the piece's place from the copy of what the volume holds into card_.
  Result<std::size_t> ReadKnown(std::size_t span) {
    std::size_t got = 0;
    while (got < span) {
      const ImageSource::Read read =
          holds_->ReadAt(position_ + got, {card_.Data() + got, span - got});
      if (!read.status.IsOk()) return read.status;
      if (read.got == 0) return Status::Failure(ErrorKind::Io, "the copy of the card ended early");
      got += read.got;
    }
    return got;
  }

  // Reads up to `size` bytes of the volume at the piece's offset `from` into card_: the bytes
  // read, fewer where the volume ends.
  Result<std::size_t> ReadCard(std::size_t from, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      Result<std::size_t> read =
          volume_->ReadAt(position_ + from + got, {card_.Data() + from + got, size - got});
      if (!read) return read.GetStatus();
      if (*read == 0) break;
      got += *read;
    }
    return got;
  }

  std::unique_ptr<RawVolume> volume_;
  std::shared_ptr<ImageSource> holds_;        // what the volume holds, where known
  std::optional<std::uint64_t> holdsLength_;  // asked at the first piece
  AlignedBuffer image_;                       // the piece of the image being gathered
  AlignedBuffer card_;                        // what the volume holds at its place
  std::size_t fill_ = 0;
  std::uint64_t position_ = 0;
  bool onlyOverImage_;
  bool compare_ = true;  // false once the volume turned out to hold no card image
};

}  // namespace

std::unique_ptr<ImageTarget> MakeChangedOnlyTarget(std::unique_ptr<RawVolume> volume,
                                                   VolumeRewrite rewrite,
                                                   std::shared_ptr<ImageSource> holds) {
  return std::make_unique<ChangedOnlyTarget>(std::move(volume), rewrite, std::move(holds));
}

TargetOpener RewritingAs(VolumeRewrite rewrite, TargetOpener open) {
  return [rewrite, open = std::move(open)](const TargetRequest& request) {
    TargetRequest rewritten = request;
    rewritten.rewrite = rewrite;
    return open(rewritten);
  };
}

}  // namespace zuv::platform
