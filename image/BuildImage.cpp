#include "BuildImage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "DirectoryArea.h"
#include "ListingProgram.h"

namespace zuv {

namespace {

// Slots are copied through one buffer of whole sectors, so that small files share writes. It
// stays small enough to sit in the processor's cache.
constexpr std::size_t kCopyBufferLength = 1 << 17;
static_assert(kCopyBufferLength % kSectorSize == 0);
// Sources with at least this many whole sectors are offered to the target to copy itself, a
// piece of this size at a time so that progress keeps moving.
constexpr std::uint64_t kDirectCopyPiece = 8 << 20;

// Opens a source for reading only if it is a regular file (links followed): a folder would open
// as an empty stream on some systems and a FIFO would block. `length` receives its size.
std::unique_ptr<std::ifstream> OpenSource(const std::string& path, std::uint64_t& length) {
  const std::filesystem::path name(path);
  std::error_code error;
  length = std::filesystem::file_size(name, error);  // fails for anything but a regular file
  if (error) return nullptr;
  auto in = std::make_unique<std::ifstream>(name, std::ios::binary);
  if (!*in) return nullptr;
  return in;
}

struct LayoutEntry {
  std::string key;  // the source path; kListingKey for the listing itself
  bool listing = false;
  std::uint64_t length = 0;
};

// Collects whole sectors and hands them to the target once the buffer is full.
class SectorWriter {
 public:
  explicit SectorWriter(ImageTarget& target) : target_(target), buffer_(kCopyBufferLength) {}

  // Room for the next bytes, at most `wanted`, always a whole number of sectors when `wanted`
  // is. The caller fills it and passes it to Commit.
  Status Reserve(std::uint64_t wanted, std::uint8_t*& space, std::size_t& size) {
    if (fill_ == buffer_.size()) {
      Status flushed = Flush();
      if (!flushed.IsOk()) return flushed;
    }
    space = buffer_.data() + fill_;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, buffer_.size() - fill_));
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
    Status written = target_.Write(buffer_.data(), fill_);
    fill_ = 0;
    return written;
  }

 private:
  ImageTarget& target_;
  std::vector<std::uint8_t> buffer_;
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

 private:
  void Tell(const std::string& text, const std::string& reason = {}) {
    result_.message = text;
    reporter_.ShowMessage(text, reason);
  }

  bool Measure() {
    std::map<std::string, std::uint64_t> lengths;  // std::string orders its bytes as unsigned
    total_ = kListingSlotLength;
    const auto& sources = request_.sources;
    reporter_.SetMax(static_cast<std::int64_t>(sources.size()));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      reporter_.SetPosition(static_cast<std::int64_t>(i));
      std::uint64_t length = 0;
      if (!OpenSource(sources[i], length)) {
        Tell(std::string(message::kCouldNotOpen) + sources[i] + "!");
        return false;
      }
      lengths[sources[i]] = length;
      total_ += length;
    }

    // The listing stands where its key falls, ahead of a source that is literally "$".
    bool listingPlaced = false;
    for (const auto& [path, length] : lengths) {
      if (!listingPlaced && path >= kListingKey) {
        entries_.push_back({kListingKey, true, kListingSlotLength});
        listingPlaced = true;
      }
      entries_.push_back({path, false, length});
    }
    if (!listingPlaced) entries_.push_back({kListingKey, true, kListingSlotLength});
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
    TargetOpening opening = open_(request_.target, request_.mode);
    if (!opening.target) {
      Tell(message::kCouldNotCreateOutput, opening.reason);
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
      // Measured as a regular file a moment ago: opened again without asking once more.
      auto in = std::make_unique<std::ifstream>(std::filesystem::path(entry.key), std::ios::binary);
      if (!*in) {
        in.reset();
        Tell(message::kCouldNotReread);
        allRead_ = false;
      }
      status = CopySlot(entry.key, in.get(), entry.length, out, copied);
    }
    if (status.IsOk()) status = out.Flush();
    if (status.IsOk()) status = target.Commit();
    if (!status.IsOk()) {
      Tell(message::kCouldNotWriteOutput, status.Reason());
      return;
    }
    reporter_.SetPosition(0);
    result_.outcome = allRead_ ? BuildOutcome::Saved : BuildOutcome::SavedWithZeroSlots;
    Tell(message::kSaved);
  }

  // Writes one slot: at most `length` bytes of `in`, then zeros to the end of the slot. A null
  // `in` gives a slot of zeros.
  Status CopySlot(const std::string& path, std::ifstream* in, std::uint64_t length,
                  SectorWriter& out, std::uint64_t& copied) {
    std::uint64_t fileLeft = in ? length : 0;
    std::uint64_t slotLeft = RoundUpToSector(length);
    std::uint64_t taken = 0;
    if (fileLeft >= kDirectCopyPiece && directCopy_) {
      Status flushed = out.Flush();
      if (!flushed.IsOk()) return flushed;
      while (fileLeft >= kSectorSize) {
        const std::uint64_t piece =
            std::min(kDirectCopyPiece, fileLeft / kSectorSize * kSectorSize);
        ImageTarget::RangeCopy range = out.Target().CopyFileRange(path, taken, piece);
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
      if (fileLeft > 0) in->seekg(static_cast<std::streamoff>(taken));
    }
    while (slotLeft > 0) {
      std::uint8_t* space = nullptr;
      std::size_t room = 0;
      Status reserved = out.Reserve(slotLeft, space, room);
      if (!reserved.IsOk()) return reserved;
      std::size_t got = 0;
      if (fileLeft > 0) {
        const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(room, fileLeft));
        in->read(reinterpret_cast<char*>(space), wanted);
        got = static_cast<std::size_t>(in->gcount());
        // A file that shrank since it was measured: the rest of its slot stays zero. A file that
        // can't be read on (an I/O error, or a folder that took its place) is said so.
        fileLeft = got < static_cast<std::size_t>(wanted) ? 0 : fileLeft - got;
        if (in->bad()) {
          Tell(message::kCouldNotReread);
          allRead_ = false;
        }
        copied += got;
        reporter_.SetPosition(static_cast<std::int64_t>(copied));
      }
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
  std::vector<LayoutEntry> entries_;
  std::uint64_t total_ = 0;
  std::uint64_t imageLength_ = 0;
  bool directCopy_ = true;  // until the target turns a direct copy down
  bool allRead_ = true;     // every source was read again in full
  DirectoryArea directory_;
  ListingProgram listing_;
};

}  // namespace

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
