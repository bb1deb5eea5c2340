#include "image/BuildImage.h"

#include <algorithm>
#include <cstring>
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

// The shortest entry line: a block count of four digits or more.
constexpr std::size_t kShortestEntryLine = EntryLineLength(1000);

struct AlignedFree {
  void operator()(std::uint8_t* p) const {
    ::operator delete(p, std::align_val_t(kCopyBufferAlignment));
  }
};

struct LayoutEntry {
  const std::string* path = nullptr;  // the source's path in the request; null for the listing
  bool listing = false;
  std::uint64_t length = 0;
  ImageSource* source = nullptr;  // null for the listing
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
    Status written = target_.Write(buffer_.get(), fill_);
    fill_ = 0;
    return written;
  }

 private:
  ImageTarget& target_;
  std::size_t length_;
  std::unique_ptr<std::uint8_t, AlignedFree> buffer_;
  std::size_t fill_ = 0;
};

class Builder {
 public:
  Builder(const BuildRequest& request, const TargetOpener& open, BuildReporter& reporter)
      : request_(request), open_(open), reporter_(reporter) {}

  BuildResult Run() {
    if (!Measure() || !Layout()) return result_;
    Write();
    return result_;
  }

  // Measures and lays out only; null when the builder gave up.
  const ListingProgram* Plan() { return Measure() && Layout() ? &listing_ : nullptr; }

 private:
  void Tell(const std::string& text, const std::string& reason = {}) {
    result_.message = text;
    reporter_.ShowMessage(text, reason);
  }

  bool Measure() {
    const auto& sources = request_.sources;
    // The distinct paths in the image's order (as unsigned bytes): `slotOf` gives each request
    // path's place among them, `firstOf` each place's first request path.
    std::vector<std::size_t> sorted(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) sorted[i] = i;
    const auto before = [&sources](std::size_t a, std::size_t b) {
      return sources[a] < sources[b];
    };
    // A shell's pattern gives them in order already.
    if (!std::is_sorted(sorted.begin(), sorted.end(), before)) {
      std::sort(sorted.begin(), sorted.end(), before);
    }
    std::vector<std::size_t> slotOf(sources.size());
    std::vector<std::size_t> firstOf;
    firstOf.reserve(sources.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i == 0 || sources[sorted[i]] != sources[firstOf.back()]) firstOf.push_back(sorted[i]);
      slotOf[sorted[i]] = firstOf.size() - 1;
    }
    // Refused before any file is touched: no layout could hold this many.
    if (firstOf.size() > MostSources()) {
      Tell(message::kTooManyFiles);
      return false;
    }
    // Opened in the request's order, each distinct path once.
    sources_.resize(firstOf.size());
    total_ = kListingSlotLength;
    reporter_.SetMax(static_cast<std::int64_t>(sources.size()));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      reporter_.SetPosition(static_cast<std::int64_t>(i));
      std::unique_ptr<ImageSource>& source = sources_[slotOf[i]];
      if (!source) {
        SourceOpening opening =
            request_.openSource
                ? request_.openSource(sources[i])
                : SourceOpening::Failure(ErrorKind::Unsupported, "no way to open files");
        if (!opening) {
          Tell(std::string(message::kCouldNotOpen) + sources[i] + "!", opening.Reason());
          return false;
        }
        source = std::move(opening).Value();
      }
      total_ += source->Length();
    }
    PlaceEntries(firstOf);
    return true;
  }

  // The entries in the image's order, the opened sources' places `firstOf` their first request
  // paths. The listing stands where its key falls, ahead of a source that is literally "$".
  void PlaceEntries(const std::vector<std::size_t>& firstOf) {
    entries_.reserve(sources_.size() + 1);
    bool listingPlaced = false;
    for (std::size_t slot = 0; slot < sources_.size(); ++slot) {
      const std::string& path = request_.sources[firstOf[slot]];
      if (!listingPlaced && path >= kListingKey) {
        entries_.push_back({nullptr, true, kListingSlotLength, nullptr});
        listingPlaced = true;
      }
      entries_.push_back({&path, false, sources_[slot]->Length(), sources_[slot].get()});
    }
    if (!listingPlaced) entries_.push_back({nullptr, true, kListingSlotLength, nullptr});
  }

  bool Layout() {
    directory_.Clear();
    listing_.Clear(request_.header);
    std::uint64_t offset = kFirstSlotOffset;
    std::size_t listingSizeField = 0;
    for (const LayoutEntry& entry : entries_) {
      if (offset >= kOffsetLimit || entry.length >= kOffsetLimit) {
        Tell(message::kTooLarge);
        return false;
      }
      const EntryName name = entry.listing ? EntryName{kListingKey, false}
                                           : DeriveEntryName(*entry.path, request_.separator);
      const Result<std::size_t> sizeField = directory_.AddEntry(
          name.name, static_cast<std::uint32_t>(offset), name.nested, entry.length);
      if (!sizeField ||
          (!entry.listing && !listing_.AddEntryLine(name.name, entry.length, name.nested).IsOk())) {
        Tell(message::kTooManyFiles);
        return false;
      }
      if (entry.listing) listingSizeField = *sizeField;
      offset += RoundUpToSector(entry.length);
    }
    if (!directory_.End().IsOk()) {
      Tell(message::kTooManyFiles);
      return false;
    }
    listing_.End();
    directory_.PatchSize(listingSizeField, listing_.Length());
    imageLength_ = offset;
    return true;
  }

  // The message for a target that could not be opened.
  void TellRefusal(const Status& refusal) {
    if (refusal.Kind() == ErrorKind::SourceOnTarget && !refusal.Subject().empty()) {
      Tell(std::string(message::kCouldNotOpen) + refusal.Subject() + "!", refusal.Reason());
    } else if (refusal.Kind() == ErrorKind::DoesNotFit) {
      Tell(message::kDoesNotFit, refusal.Reason());
    } else {
      Tell(message::kCouldNotCreateOutput, refusal.Reason());
    }
  }

  void Write() {
    TargetRequest wanted{request_.target, request_.mode, imageLength_, {}};
    for (const LayoutEntry& entry : entries_) {
      if (entry.source) wanted.sources.push_back(entry.source);
    }
    TargetOpening opening = open_(wanted);
    if (!opening) {
      TellRefusal(opening.GetStatus());
      return;
    }
    ImageTarget& target = **opening;
    if (auto capacity = target.Capacity(); capacity && imageLength_ > *capacity) {
      Tell(message::kDoesNotFit);
      return;
    }

    reporter_.SetMax(static_cast<std::int64_t>(total_));
    SectorWriter out(target);
    Status status = out.Append(directory_.Bytes().data(), directory_.Bytes().size());
    std::uint64_t copied = 0;
    for (const LayoutEntry& entry : entries_) {
      if (!status.IsOk()) break;
      if (entry.listing) {
        status = out.Append(listing_.Bytes().data(), listing_.Bytes().size());
        continue;
      }
      status = CopySlot(*entry.source, entry.length, out, copied);
    }
    if (status.IsOk()) status = out.Flush();
    // Every byte is read: the sources are let go before the image takes its name, so that it
    // may replace one of them even where an open file can't be replaced (Windows).
    for (LayoutEntry& entry : entries_) entry.source = nullptr;
    sources_.clear();
    if (status.IsOk()) status = target.Commit();
    if (!status.IsOk()) {
      Tell(message::kCouldNotWriteOutput, status.Reason());
      return;
    }
    reporter_.SetPosition(0);
    // Short of a source's bytes, the image is written but not what was asked for: not "saved".
    result_.outcome = allRead_ ? BuildOutcome::Saved : BuildOutcome::SavedWithZeroSlots;
    if (allRead_) Tell(message::kSaved);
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
      const ImageSource::Read read = slot.in.ReadAt(slot.taken, space + got, wanted);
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
    const ImageSource::Read read = in.ReadAt(0, &byte, 1);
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
    if (length >= kDirectCopyMinimum && directCopy_ && out.Target().CanCopyFileRange()) {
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

  const BuildRequest& request_;
  const TargetOpener& open_;
  BuildReporter& reporter_;
  BuildResult result_;
  std::vector<std::unique_ptr<ImageSource>> sources_;  // the distinct sources, in the image's order
  std::vector<LayoutEntry> entries_;
  std::uint64_t total_ = 0;
  std::uint64_t imageLength_ = 0;
  bool directCopy_ = true;  // until the target turns a direct copy down
  bool allRead_ = true;     // every source was read in full
  DirectoryArea directory_;
  ListingProgram listing_;
};

}  // namespace

std::size_t MostSources() {
  return (kListingBufferLength - kEmptyListingLength) / kShortestEntryLine;
}

Result<ListingProgram> LayOutListing(const BuildRequest& request) {
  // Keeps the last message, which says why the builder gave up.
  class LastMessage : public BuildReporter {
   public:
    void SetMax(std::int64_t) override {}
    void SetPosition(std::int64_t) override {}
    void ShowMessage(const std::string& text, const std::string& reason) override {
      text_ = text;
      reason_ = reason;
    }
    std::string text_, reason_;
  } reporter;
  const TargetOpener none;
  Builder builder(request, none, reporter);
  if (const ListingProgram* listing = builder.Plan()) return *listing;
  return Result<ListingProgram>::Error(reporter.text_, reporter.reason_);
}

BuildResult BuildImage(const BuildRequest& request, const TargetOpener& open,
                       BuildReporter& reporter) {
  return Builder(request, open, reporter).Run();
}

Status StreamTarget::Write(const std::uint8_t* data, std::size_t size) {
  out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return out_ ? Status::Ok() : Status::Failure(ErrorKind::Io, {});
}

Status StreamTarget::Commit() {
  out_.flush();
  return out_ ? Status::Ok() : Status::Failure(ErrorKind::Io, {});
}

}  // namespace zuv
