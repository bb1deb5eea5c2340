#include "BuildImage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "DirectoryArea.h"
#include "ListingProgram.h"

namespace zuv {

namespace {

// Slots are copied through one page-aligned buffer of whole sectors, so that small files share
// writes and the system copies into it (and a volume writes from it) at full speed.
constexpr std::size_t kCopyBufferLength = 1 << 20;
constexpr std::size_t kCopyBufferAlignment = 4096;
static_assert(kCopyBufferLength % kSectorSize == 0);
// Sources of at least this many bytes are offered to the target to copy itself, which spares
// the copy through this process; below it, sharing the buffer's writes costs less.
constexpr std::uint64_t kDirectCopyMinimum = 128 << 10;
// A direct copy goes a piece of this size at a time, so that progress keeps moving.
constexpr std::uint64_t kDirectCopyPiece = 8 << 20;

// The shortest entry line: a block count of four digits or more, an empty name.
constexpr std::size_t kShortestEntryLine = 2 + 2 + 1 + 1 + (kListedNameLength + 1) + 3 + 1;
// The listing with no entry lines: load address, header line, trailer.
constexpr std::size_t kEmptyListing =
    2 + (2 + 2 + 1 + kHeaderTextLength + 1) + (2 + 2 + 1 + 12 + 1 + 2);

struct AlignedFree {
  void operator()(std::uint8_t* p) const {
    ::operator delete(p, std::align_val_t(kCopyBufferAlignment));
  }
};

struct LayoutEntry {
  std::string key;  // the source path; kListingKey for the listing itself
  bool listing = false;
  std::uint64_t length = 0;
  ImageSource* source = nullptr;  // null for the listing
};

// Collects whole sectors and hands them to the target once the buffer is full.
class SectorWriter {
 public:
  explicit SectorWriter(ImageTarget& target)
      : target_(target),
        buffer_(static_cast<std::uint8_t*>(
            ::operator new(kCopyBufferLength, std::align_val_t(kCopyBufferAlignment)))) {}

  // Room for the next bytes, at most `wanted`, always a whole number of sectors when `wanted`
  // is. The caller fills it and passes it to Commit.
  Status Reserve(std::uint64_t wanted, std::uint8_t*& space, std::size_t& size) {
    if (fill_ == kCopyBufferLength) {
      Status flushed = Flush();
      if (!flushed.IsOk()) return flushed;
    }
    space = buffer_.get() + fill_;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kCopyBufferLength - fill_));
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
    // Refused before any file is touched: no layout could hold this many.
    if (std::set<std::string>(sources.begin(), sources.end()).size() > MostSources()) {
      Tell(message::kTooManyFiles);
      return false;
    }
    total_ = kListingSlotLength;
    reporter_.SetMax(static_cast<std::int64_t>(sources.size()));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      reporter_.SetPosition(static_cast<std::int64_t>(i));
      auto found = sources_.find(sources[i]);
      if (found == sources_.end()) {
        SourceOpening opening = request_.openSource
                                    ? request_.openSource(sources[i])
                                    : SourceOpening{nullptr, "no way to open files"};
        if (!opening.source) {
          Tell(std::string(message::kCouldNotOpen) + sources[i] + "!", opening.reason);
          return false;
        }
        found = sources_.emplace(sources[i], std::move(opening.source)).first;
      }
      total_ += found->second->Length();
    }

    // The listing stands where its key falls, ahead of a source that is literally "$".
    bool listingPlaced = false;
    for (const auto& [path, source] : sources_) {
      if (!listingPlaced && path >= kListingKey) {
        entries_.push_back({kListingKey, true, kListingSlotLength, nullptr});
        listingPlaced = true;
      }
      entries_.push_back({path, false, source->Length(), source.get()});
    }
    if (!listingPlaced) entries_.push_back({kListingKey, true, kListingSlotLength, nullptr});
    return true;
  }

  bool Layout() {
    directory_.Clear();
    listing_.Clear(request_.header);
    std::uint64_t offset = kFirstSlotOffset;
    long listingSizeField = -1;
    for (const LayoutEntry& entry : entries_) {
      if (offset >= kOffsetLimit || entry.length >= kOffsetLimit) {
        Tell(message::kTooLarge);
        return false;
      }
      const EntryName name = entry.listing ? EntryName{kListingKey, false}
                                           : DeriveEntryName(entry.key, request_.separator);
      const long sizeField = directory_.AddEntry(name.name, static_cast<std::uint32_t>(offset),
                                                 name.nested, entry.length);
      if (sizeField < 0 ||
          (!entry.listing && !listing_.AddEntryLine(name.name, entry.length, name.nested))) {
        Tell(message::kTooManyFiles);
        return false;
      }
      if (entry.listing) listingSizeField = sizeField;
      offset += RoundUpToSector(entry.length);
    }
    if (!directory_.End()) {
      Tell(message::kTooManyFiles);
      return false;
    }
    listing_.End();
    directory_.PatchSize(listingSizeField, listing_.Length());
    imageLength_ = offset;
    return true;
  }

  void Write() {
    TargetRequest wanted{request_.target, request_.mode, imageLength_, {}};
    for (const LayoutEntry& entry : entries_) {
      if (entry.source) wanted.sources.push_back(entry.source);
    }
    TargetOpening opening = open_(wanted);
    if (!opening.target) {
      if (opening.refusal == TargetRefusal::SourceOnTarget && opening.source) {
        Tell(std::string(message::kCouldNotOpen) + opening.source->Path() + "!", opening.reason);
      } else if (opening.refusal == TargetRefusal::DoesNotFit) {
        Tell(message::kDoesNotFit, opening.reason);
      } else {
        Tell(message::kCouldNotCreateOutput, opening.reason);
      }
      return;
    }
    ImageTarget& target = *opening.target;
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
    result_.outcome = allRead_ ? BuildOutcome::Saved : BuildOutcome::SavedWithZeroSlots;
    Tell(message::kSaved);
  }

  void ReadFailed(const ImageSource& source, const Status& status) {
    Tell(message::kCouldNotReread, source.Path() + ": " + status.Reason());
    allRead_ = false;
  }

  // Writes one slot: at most `length` bytes of `in`, then zeros to the end of the slot.
  Status CopySlot(ImageSource& in, std::uint64_t length, SectorWriter& out, std::uint64_t& copied) {
    std::uint64_t fileLeft = length;
    std::uint64_t slotLeft = RoundUpToSector(length);
    std::uint64_t taken = 0;
    if (fileLeft >= kDirectCopyMinimum && directCopy_ && out.Target().CanCopyFileRange()) {
      Status flushed = out.Flush();
      if (!flushed.IsOk()) return flushed;
      while (fileLeft >= kSectorSize) {
        const std::uint64_t piece =
            std::min(kDirectCopyPiece, fileLeft / kSectorSize * kSectorSize);
        ImageTarget::RangeCopy range = out.Target().CopyFileRange(in, taken, piece);
        if (!range.status.IsOk()) return range.status;
        if (range.copied == 0) {
          // At the start: the target can't, so copy through the buffer from now on. Later: the
          // file ended at a piece boundary.
          if (taken == 0) directCopy_ = false;
          if (taken > 0) fileLeft = 0;
          break;
        }
        taken += range.copied;
        copied += range.copied;
        slotLeft -= RoundUpToSector(range.copied);
        fileLeft = range.copied < piece ? 0 : fileLeft - range.copied;
        reporter_.SetPosition(static_cast<std::int64_t>(copied));
      }
    }
    while (slotLeft > 0) {
      std::uint8_t* space = nullptr;
      std::size_t room = 0;
      Status reserved = out.Reserve(slotLeft, space, room);
      if (!reserved.IsOk()) return reserved;
      std::size_t got = 0;
      while (fileLeft > 0 && got < room) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room - got, fileLeft));
        const ImageSource::Read read = in.ReadAt(taken, space + got, wanted);
        got += read.got;
        taken += read.got;
        fileLeft -= std::min<std::uint64_t>(fileLeft, read.got);
        // A source that shrank since it was measured, or can't be read on: the rest of its slot
        // stays zero.
        if (!read.status.IsOk()) ReadFailed(in, read.status);
        if (!read.status.IsOk() || read.got < wanted) fileLeft = 0;
      }
      copied += got;
      if (got > 0) reporter_.SetPosition(static_cast<std::int64_t>(copied));
      std::memset(space + got, 0, room - got);
      out.Commit(room);
      slotLeft -= room;
    }
    return Status::Ok();
  }

  const BuildRequest& request_;
  const TargetOpener& open_;
  BuildReporter& reporter_;
  BuildResult result_;
  std::map<std::string, std::unique_ptr<ImageSource>> sources_;  // ordered as unsigned bytes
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
  return (kListingBufferLength - kEmptyListing) / kShortestEntryLine;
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
  return out_ ? Status::Ok() : Status::Error(message::kCouldNotWriteOutput);
}

Status StreamTarget::Commit() {
  out_.flush();
  return out_ ? Status::Ok() : Status::Error(message::kCouldNotWriteOutput);
}

}  // namespace zuv
