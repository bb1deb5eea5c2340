// The layout half of BuildImage.h: the sources opened, expanded and measured, the directory
// area and the listing made in memory.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "image/BuildImage.h"
#include "image/ImageFormat.h"
#include "image/ListingProgram.h"

namespace zuv {

namespace {

// The shortest entry line: a block count of four digits or more.
constexpr std::size_t kShortestEntryLine = EntryLineLength(1000);

// Progress nobody follows: a layout made for a look at it.
class NoProgress : public BuildProgress {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {}
};

// What the machine will show of the entries' names, where it is worth a word: the names two
// or more entries share (the machine loads the first of them), and the names the listing cuts.
std::vector<ContainerNote> NamesSaid(const std::vector<ImageLayout::Entry>& entries) {
  std::vector<ContainerNote> notes;
  std::vector<std::string> names;  // in the order first met
  for (const ImageLayout::Entry& entry : entries) {
    if (entry.bytes == nullptr) continue;  // the listing
    if (std::find(names.begin(), names.end(), entry.name) == names.end()) {
      names.push_back(entry.name);
    }
  }
  for (const std::string& name : names) {
    std::size_t count = 0;
    std::string origins;
    for (const ImageLayout::Entry& entry : entries) {
      if (entry.bytes == nullptr || entry.name != name) continue;
      origins += (count++ == 0 ? "" : ", ") + entry.origin;
    }
    if (count > 1) {
      notes.push_back({ContainerNote::Kind::Named, std::to_string(count) + " entries are named " +
                                                       name + ": " + origins +
                                                       "; the machine loads the first"});
    }
  }
  for (const ImageLayout::Entry& entry : entries) {
    if (entry.bytes != nullptr && entry.name.size() > kListedNameLength) {
      notes.push_back({ContainerNote::Kind::Named,
                       entry.origin + ": its name " + entry.name + " is longer than the " +
                           std::to_string(kListedNameLength) + " characters the listing shows"});
    }
  }
  return notes;
}

// Why the entries don't fit, and about how many do.
std::string TooManyReason(std::size_t entries, std::size_t fit) {
  return std::to_string(entries) + " entries, about " + std::to_string(fit) +
         " fit; a card image of some of them stands as one entry";
}

class LayoutMaker {
 public:
  LayoutMaker(const BuildRequest& request, BuildProgress& progress)
      : request_(request), progress_(progress) {}

  Result<ImageLayout> Make() {
    Status status = Open();
    if (status.IsOk()) status = Place();
    if (!status.IsOk()) return status;
    return std::move(layout_);
  }

 private:
  // The distinct paths in the image's order (as unsigned bytes): `slotOf` gives each request
  // path's place among them, `firstOf` each place's first request path.
  void SortPaths() {
    const auto& sources = request_.sources;
    std::vector<std::size_t> sorted(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) sorted[i] = i;
    const auto before = [&sources](std::size_t a, std::size_t b) {
      return sources[a] < sources[b];
    };
    // A shell's pattern gives them in order already.
    if (!std::is_sorted(sorted.begin(), sorted.end(), before)) {
      std::sort(sorted.begin(), sorted.end(), before);
    }
    slotOf_.resize(sources.size());
    firstOf_.reserve(sources.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i == 0 || sources[sorted[i]] != sources[firstOf_.back()]) firstOf_.push_back(sorted[i]);
      slotOf_[sorted[i]] = firstOf_.size() - 1;
    }
  }

  // Opens and expands each distinct path once, in the request's order.
  Status Open() {
    SortPaths();
    const auto& sources = request_.sources;
    // Refused before any file is touched: no layout could hold this many.
    if (firstOf_.size() > MostSources()) {
      return Status::Error(message::kTooManyFiles, TooManyReason(firstOf_.size(), MostSources()));
    }
    const DefaultExpander byName(request_.separator);
    const SourceExpander& expander = request_.expander ? *request_.expander : byName;
    layout_.opened.resize(firstOf_.size());
    contents_.resize(firstOf_.size());
    std::vector<std::uint64_t> lengths(firstOf_.size());
    layout_.total = kListingSlotLength;
    progress_.SetMax(static_cast<std::int64_t>(sources.size()));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      progress_.SetPosition(static_cast<std::int64_t>(i));
      const std::size_t slot = slotOf_[i];
      if (!layout_.opened[slot]) {
        const std::string failed = std::string(message::kCouldNotOpen) + sources[i] + "!";
        SourceOpening opening =
            request_.openSource
                ? request_.openSource(sources[i])
                : SourceOpening::Failure(ErrorKind::Unsupported, "no way to open files");
        if (!opening) return Status::Error(failed, opening.Reason());
        layout_.opened[slot] = std::move(opening).Value();
        Result<ContainerContents> contents = expander.Expand(layout_.opened[slot]);
        if (!contents) return Status::Error(failed, contents.Reason());
        contents_[slot] = std::move(contents).Value();
        for (const SourceEntry& entry : contents_[slot].entries) {
          lengths[slot] += entry.bytes->Length();
        }
      }
      layout_.total += lengths[slot];
    }
    return Status::Ok();
  }

  // Adds one entry to the directory and, unless it is the listing, its line to the listing.
  Status Add(ImageLayout::Entry entry, std::uint64_t& offset, std::size_t& listingSizeField) {
    if (offset >= kOffsetLimit || entry.length >= kOffsetLimit) {
      return Status::Error(message::kTooLarge);
    }
    // An expander's name, bounded as a path's is.
    if (entry.name.size() > kMaxEntryNameLength) entry.name.resize(kMaxEntryNameLength);
    const bool nested = entry.kind == EntryKind::NestedImage;
    const bool listing = entry.bytes == nullptr;
    const Result<std::size_t> sizeField = layout_.directory.AddEntry(
        entry.name, static_cast<std::uint32_t>(offset), nested, entry.length);
    if (!sizeField ||
        (!listing && !layout_.listing.AddEntryLine(entry.name, entry.length, nested).IsOk())) {
      return Status::Error(message::kTooManyFiles);
    }
    if (listing) listingSizeField = *sizeField;
    entry.offset = offset;
    offset += RoundUpToSector(entry.length);
    layout_.entries.push_back(std::move(entry));
    return Status::Ok();
  }

  // The entries in the image's order, each path's at its place. The listing stands where its
  // key falls, ahead of a source that is literally "$".
  Status Place() {
    layout_.directory.Clear();
    layout_.listing.Clear(request_.header);
    std::uint64_t offset = kFirstSlotOffset;
    std::size_t listingSizeField = 0;
    const ImageLayout::Entry listing{kListingKey, EntryKind::Program, {},
                                     0,           kListingSlotLength, nullptr};
    bool listingPlaced = false;
    Status status;
    for (std::size_t slot = 0; slot < contents_.size() && status.IsOk(); ++slot) {
      if (!listingPlaced && request_.sources[firstOf_[slot]] >= kListingKey) {
        status = Add(listing, offset, listingSizeField);
        listingPlaced = true;
      }
      for (const ContainerNote& note : contents_[slot].notes) layout_.notes.push_back(note);
      for (SourceEntry& entry : contents_[slot].entries) {
        if (!status.IsOk()) break;
        status =
            Add({entry.name, entry.kind, entry.origin, 0, entry.bytes->Length(), entry.bytes.get()},
                offset, listingSizeField);
        layout_.held.push_back(std::move(entry));
      }
    }
    if (status.IsOk() && !listingPlaced) status = Add(listing, offset, listingSizeField);
    if (status.IsOk() && !layout_.directory.End().IsOk()) {
      status = Status::Error(message::kTooManyFiles);
    }
    if (!status.IsOk() && status.Message() == message::kTooManyFiles) {
      std::size_t entries = 0;
      for (const ContainerContents& contents : contents_) entries += contents.entries.size();
      const std::size_t placed = layout_.entries.size() - (listingPlaced ? 1 : 0);
      // The one that failed did not fit: those before it did, but for the end marker.
      return Status::Error(message::kTooManyFiles,
                           TooManyReason(entries, placed == entries ? placed - 1 : placed));
    }
    if (!status.IsOk()) return status;
    for (ContainerNote& note : NamesSaid(layout_.entries)) layout_.notes.push_back(std::move(note));
    layout_.listing.End();
    layout_.directory.PatchSize(listingSizeField, layout_.listing.Length());
    layout_.length = offset;
    return Status::Ok();
  }

  const BuildRequest& request_;
  BuildProgress& progress_;
  std::vector<std::size_t> slotOf_;
  std::vector<std::size_t> firstOf_;
  std::vector<ContainerContents> contents_;  // of each distinct path, in the image's order
  ImageLayout layout_;
};

}  // namespace

std::size_t MostSources() {
  return (kListingBufferLength - kEmptyListingLength) / kShortestEntryLine;
}

Result<ImageLayout> LayOut(const BuildRequest& request, BuildProgress& progress) {
  return LayoutMaker(request, progress).Make();
}

Result<ImageLayout> LayOut(const BuildRequest& request) {
  NoProgress none;
  return LayOut(request, none);
}

}  // namespace zuv
