#include "image/BuildImage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/DirectoryArea.h"
#include "image/ListingProgram.h"

namespace zuv {

namespace {

// Slots are copied through one page-aligned buffer of whole sectors, so that small files share
// writes and the system copies into it (and a volume writes from it) at full speed. A target
// that copies large sources itself gets only the small ones from it, and a smaller buffer
// holds plenty of those while keeping the process small.
constexpr std::size_t kCopyBufferLength = 1 << 20;
constexpr std::size_t kSmallCopyBufferLength = 256 << 10;
constexpr std::size_t kCopyBufferAlignment = 4096;
static_assert(kCopyBufferLength % kSectorSize == 0 && kSmallCopyBufferLength % kSectorSize == 0);
// Sources of at least this many bytes are offered to the target to copy itself, which spares
// the copy through this process; below it, sharing the buffer's writes costs less.
constexpr std::uint64_t kDirectCopyMinimum = 128 << 10;
// A direct copy goes a piece of this size at a time, so that progress keeps moving.
constexpr std::uint64_t kDirectCopyPiece = 8 << 20;

constexpr const char* kShorterThanMeasured = "it ended before the length it was measured at";
constexpr const char* kLongerThanMeasured = "it holds bytes though the system gave its size as 0";

struct AlignedFree {
  void operator()(std::uint8_t* p) const {
    ::operator delete(p, std::align_val_t(kCopyBufferAlignment));
  }
};

// Collects whole sectors and hands them to the target once the buffer is full.
class SectorWriter {
 public:
  explicit SectorWriter(ImageTarget& target)
      : target_(target),
        length_(target.CanCopyFileRange() ? kSmallCopyBufferLength : kCopyBufferLength),
        buffer_(static_cast<std::uint8_t*>(
            ::operator new(length_, std::align_val_t(kCopyBufferAlignment)))) {}

  // Room for the next bytes, at most `wanted`, always a whole number of sectors when `wanted`
  // is. The caller fills it and passes it to Commit.
  Status Reserve(std::uint64_t wanted, std::uint8_t*& space, std::size_t& size) {
    if (fill_ == length_) {
      Status flushed = Flush();
      if (!flushed.IsOk()) return flushed;
    }
    space = buffer_.get() + fill_;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, length_ - fill_));
    return Status::Ok();
  }
  void Commit(std::size_t size) { fill_ += size; }
  ImageTarget& Target() { return target_; }

  Status Append(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      std::uint8_t* space = nullptr;
      std::size_t room = 0;
      Status reserved = Reserve(size, space, room);
      if (!reserved.IsOk()) return reserved;
      std::memcpy(space, data, room);
      Commit(room);
      data += room;
      size -= room;
    }
    return Status::Ok();
  }

  Status Flush() {
    if (fill_ == 0) return Status::Ok();
    Status written = target_.Write({buffer_.get(), fill_});
    fill_ = 0;
    return written;
  }

 private:
  ImageTarget& target_;
  std::size_t length_;
  std::unique_ptr<std::uint8_t, AlignedFree> buffer_;
  std::size_t fill_ = 0;
};

// Writes one layout to one target.
class Writer {
 public:
  Writer(const ImageLayout& layout, BuildReporter& reporter)
      : layout_(layout), reporter_(reporter) {}

  // `beforeCommit` runs once every byte is read, before the target's Commit.
  BuildResult Run(const std::string& path, BuildMode mode, const TargetOpener& open,
                  const std::function<void()>& beforeCommit) {
    Write(path, mode, open, beforeCommit);
    return result_;
  }

 private:
  void Tell(const std::string& text, const std::string& reason = {}) {
    result_.message = text;
    result_.reason = reason;
    reporter_.ShowMessage(text, reason);
  }

  // The message for a target that could not be opened.
  void TellRefusal(const Status& refusal) {
    const Status refused = DescribeRefusal(refusal);
    Tell(refused.Message(), refused.Reason());
  }

  void Write(const std::string& path, BuildMode mode, const TargetOpener& open,
             const std::function<void()>& beforeCommit) {
    TargetRequest wanted{path, mode, layout_.length, {}};
    for (const std::shared_ptr<ImageSource>& source : layout_.opened) {
      wanted.sources.push_back(source.get());
    }
    TargetOpening opening = open(wanted);
    if (!opening) {
      TellRefusal(opening.GetStatus());
      return;
    }
    ImageTarget& target = **opening;
    if (auto capacity = target.Capacity(); capacity && layout_.length > *capacity) {
      Tell(message::kDoesNotFit);
      return;
    }

    reporter_.SetMax(static_cast<std::int64_t>(layout_.total));
    SectorWriter out(target);
    Status status = out.Append(layout_.directory.Bytes().data(), layout_.directory.Bytes().size());
    std::uint64_t copied = 0;
    for (const ImageLayout::Entry& entry : layout_.entries) {
      if (!status.IsOk()) break;
      if (!entry.bytes) {
        status = out.Append(layout_.listing.Bytes().data(), layout_.listing.Bytes().size());
        continue;
      }
      status = CopySlot(*entry.bytes, entry.length, out, copied);
    }
    if (status.IsOk()) status = out.Flush();
    target.SourcesDone();
    if (beforeCommit) beforeCommit();
    if (status.IsOk()) status = target.Commit();
    if (!status.IsOk()) {
      Tell(message::kCouldNotWriteOutput, status.Reason());
      return;
    }
    reporter_.SetPosition(0);
    // Short of a source's bytes, the image is written but not what was asked for: not "saved".
    result_.outcome = allRead_ ? BuildOutcome::Saved : BuildOutcome::SavedWithZeroSlots;
  }

  void ReadFailed(const ImageSource& source, const std::string& reason) {
    Tell(message::kCouldNotReread, source.Path() + ": " + reason);
    allRead_ = false;
  }

  // Where a slot's copy stands: bytes of the source taken, of the source still wanted, of the
  // slot still to write.
  struct SlotCopy {
    ImageSource& in;
    std::uint64_t taken = 0;
    std::uint64_t fileLeft = 0;
    std::uint64_t slotLeft = 0;
  };

  // A source that ends before its measured length: the rest of its slot stays zero, and the
  // image is not called saved.
  void EndedEarly(SlotCopy& slot) {
    if (slot.fileLeft > 0) ReadFailed(slot.in, kShorterThanMeasured);
    slot.fileLeft = 0;
  }

  // Lets the target copy whole sectors of the source itself, while it can.
  Status CopyDirectly(SlotCopy& slot, SectorWriter& out, std::uint64_t& copied) {
    Status flushed = out.Flush();
    if (!flushed.IsOk()) return flushed;
    while (slot.fileLeft >= kSectorSize) {
      const std::uint64_t piece =
          std::min(kDirectCopyPiece, slot.fileLeft / kSectorSize * kSectorSize);
      ImageTarget::RangeCopy range = out.Target().CopyFileRange(slot.in, slot.taken, piece);
      if (!range.status.IsOk()) return range.status;
      if (range.copied == 0) {
        // At the start: the target can't, so copy through the buffer from now on. Later: the
        // file ended at a piece boundary.
        if (slot.taken == 0) directCopy_ = false;
        if (slot.taken > 0) EndedEarly(slot);
        break;
      }
      slot.taken += range.copied;
      copied += range.copied;
      slot.slotLeft -= RoundUpToSector(range.copied);
      slot.fileLeft -= std::min(slot.fileLeft, range.copied);
      if (range.copied < piece) EndedEarly(slot);
      reporter_.SetPosition(static_cast<std::int64_t>(copied));
    }
    return Status::Ok();
  }

  // Fills `room` bytes of the buffer from the source, as far as it goes; returns how many.
  std::size_t ReadInto(SlotCopy& slot, std::uint8_t* space, std::size_t room) {
    std::size_t got = 0;
    while (slot.fileLeft > 0 && got < room) {
      const auto wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(room - got, slot.fileLeft));
      const ImageSource::Read read = slot.in.ReadAt(slot.taken, {space + got, wanted});
      got += read.got;
      slot.taken += read.got;
      slot.fileLeft -= std::min<std::uint64_t>(slot.fileLeft, read.got);
      if (!read.status.IsOk()) {
        ReadFailed(slot.in, read.status.Reason());
        slot.fileLeft = 0;
      } else if (read.got < wanted) {
        EndedEarly(slot);
      }
    }
    return got;
  }

  // A file the system gives no size for (as /proc's are) reads as more than the nothing it
  // was measured as: its slot can't hold it.
  void CheckEmptySource(ImageSource& in) {
    std::uint8_t byte = 0;
    const ImageSource::Read read = in.ReadAt(0, {&byte, 1});
    if (!read.status.IsOk()) {
      ReadFailed(in, read.status.Reason());
    } else if (read.got > 0) {
      ReadFailed(in, kLongerThanMeasured);
    }
  }

  // Writes one slot: `length` bytes of `in`, then zeros to the end of the slot; fewer bytes
  // where the source ends early or fails, said through ReadFailed.
  Status CopySlot(ImageSource& in, std::uint64_t length, SectorWriter& out, std::uint64_t& copied) {
    SlotCopy slot{in, 0, length, RoundUpToSector(length)};
    if (length == 0) CheckEmptySource(in);
    // A source with no handle of the system's (a folder's nested image, bytes in memory) goes
    // through the buffer, and tells nothing of whether the target copies the next one itself.
    if (length >= kDirectCopyMinimum && directCopy_ && in.NativeHandle() >= 0 &&
        out.Target().CanCopyFileRange()) {
      Status direct = CopyDirectly(slot, out, copied);
      if (!direct.IsOk()) return direct;
    }
    while (slot.slotLeft > 0) {
      std::uint8_t* space = nullptr;
      std::size_t room = 0;
      Status reserved = out.Reserve(slot.slotLeft, space, room);
      if (!reserved.IsOk()) return reserved;
      const std::size_t got = ReadInto(slot, space, room);
      copied += got;
      if (got > 0) reporter_.SetPosition(static_cast<std::int64_t>(copied));
      std::memset(space + got, 0, room - got);
      out.Commit(room);
      slot.slotLeft -= room;
    }
    return Status::Ok();
  }

  const ImageLayout& layout_;
  BuildReporter& reporter_;
  BuildResult result_;
  bool directCopy_ = true;  // until the target turns a direct copy down
  bool allRead_ = true;     // every source was read in full
};

}  // namespace

Status DescribeRefusal(const Status& refusal) {
  if (refusal.Kind() == ErrorKind::SourceOnTarget && !refusal.Subject().empty()) {
    return Status(refusal).Worded(std::string(message::kCouldNotOpen) + refusal.Subject() + "!");
  }
  if (refusal.Kind() == ErrorKind::DoesNotFit) return Status(refusal).Worded(message::kDoesNotFit);
  return Status(refusal).Worded(message::kCouldNotCreateOutput);
}

BuildResult WriteImage(const ImageLayout& layout, const std::string& target, BuildMode mode,
                       const TargetOpener& open, BuildReporter& reporter) {
  return Writer(layout, reporter).Run(target, mode, open, {});
}

BuildResult BuildImage(const BuildRequest& request, const TargetOpener& open,
                       BuildReporter& reporter) {
  Result<ImageLayout> layout = LayOut(request, reporter);
  if (!layout) {
    reporter.ShowMessage(layout.Message(), layout.Reason());
    return {BuildOutcome::GaveUp, layout.Message(), layout.Reason()};
  }
  for (const ContainerNote& note : layout->notes) reporter.ShowNote(note.text);
  // Every byte is read before the commit: the sources are let go before the image takes its
  // name, so that it may replace one of them even where an open file can't be replaced. The
  // layout is not written again.
  ImageLayout& laidOut = *layout;
  const auto closeSources = [&laidOut] {
    laidOut.held.clear();
    laidOut.opened.clear();
  };
  BuildResult result =
      Writer(laidOut, reporter).Run(request.target, request.mode, open, closeSources);
  if (result.outcome == BuildOutcome::Saved) {
    result.message = message::kSaved;
    result.reason.clear();
    reporter.ShowMessage(message::kSaved, {});
  }
  return result;
}

Status StreamTarget::Write(std::span<const std::uint8_t> bytes) {
  out_.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return out_ ? Status::Ok() : Status::Failure(ErrorKind::Io, {});
}

Status StreamTarget::Commit() {
  out_.flush();
  return out_ ? Status::Ok() : Status::Failure(ErrorKind::Io, {});
}

}  // namespace zuv
