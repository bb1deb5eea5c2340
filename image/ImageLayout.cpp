// The layout half of BuildImage.h: the sources opened, expanded and measured, the directory
// area and the listing made in memory.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
  // Each name's entries, the names in the order first met: one look-up an entry, as a build of
  // thousands of files must.
  std::unordered_map<std::string_view, std::vector<const ImageLayout::Entry*>> byName;
  std::vector<std::string_view> names;
  for (const ImageLayout::Entry& entry : entries) {
    if (entry.bytes == nullptr) continue;  // the listing
    auto [named, first] = byName.try_emplace(entry.name);
    if (first) names.push_back(entry.name);
    named->second.push_back(&entry);
  }
  for (const std::string_view name : names) {
    const std::vector<const ImageLayout::Entry*>& same = byName[name];
    if (same.size() < 2) continue;
    std::string origins;
    for (std::size_t i = 0; i < same.size(); ++i) origins += (i == 0 ? "" : ", ") + same[i]->origin;
    notes.push_back({ContainerNote::Kind::Named,
                     std::to_string(same.size()) + " entries are named " + std::string(name) +
                         ": " + origins + "; the machine loads the first"});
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

// An entry of an opened source, shared by every row that takes it.
struct OpenedEntry {
  std::string name;
  EntryKind kind = EntryKind::Program;
  std::string origin;
  std::shared_ptr<ImageSource> bytes;
};

// What the entries of one distinct path are read from: its contents, expanded where a row
// wants them, and the notes its container gave.
struct OpenedPath {
  std::vector<OpenedEntry> entries;
  std::vector<ContainerNote> notes;
  bool expanded = false;
  bool notesTaken = false;
  std::map<std::string, std::size_t> namesTaken;  // rows that picked each name so far
};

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
  const SourcePick& PickOf(std::size_t i) const {
    static const SourcePick kEverything;
    return request_.picks.empty() ? kEverything : request_.picks[i];
  }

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
      std::stable_sort(sorted.begin(), sorted.end(), before);
    }
    slotOf_.resize(sources.size());
    firstOf_.reserve(sources.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i == 0 || sources[sorted[i]] != sources[firstOf_.back()]) firstOf_.push_back(sorted[i]);
      slotOf_[sorted[i]] = firstOf_.size() - 1;
    }
    rows_ = std::move(sorted);
  }

  Status Failed(std::size_t i, const std::string& reason) const {
    const std::string& label = PickOf(i).label;
    return Status::Error(std::string(message::kCouldNotOpen) + request_.sources[i] + "!",
                         label.empty() ? reason : label + ": " + reason);
  }

  // Opens each distinct path once, in the request's order, and expands it where a row wants
  // its contents.
  Status Open() {
    const auto& sources = request_.sources;
    if (!request_.picks.empty() && request_.picks.size() != sources.size()) {
      return Status::Error(message::kCouldNotOpen + std::string("the set!"),
                           "a pick for each source is wanted");
    }
    SortPaths();
    // Refused before any file is touched: no layout could hold this many.
    if (firstOf_.size() > MostSources()) {
      return Status::Error(message::kTooManyFiles, TooManyReason(firstOf_.size(), MostSources()));
    }
    const DefaultExpander byName(request_.separator);
    const SourceExpander& expander = request_.expander ? *request_.expander : byName;
    layout_.opened.resize(firstOf_.size());
    paths_.resize(firstOf_.size());
    std::vector<std::uint64_t> lengths(firstOf_.size());
    layout_.total = kListingSlotLength;
    progress_.SetMax(static_cast<std::int64_t>(sources.size()));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      progress_.SetPosition(static_cast<std::int64_t>(i));
      const std::size_t slot = slotOf_[i];
      if (!layout_.opened[slot]) {
        SourceOpening opening =
            request_.openSource
                ? request_.openSource(sources[i])
                : SourceOpening::Failure(ErrorKind::Unsupported, "no way to open files");
        if (!opening) return Failed(i, opening.Reason());
        layout_.opened[slot] = std::move(opening).Value();
      }
      OpenedPath& path = paths_[slot];
      if (PickOf(i).unpack == Unpack::Contents && !path.expanded) {
        Result<ContainerContents> contents = expander.Expand(layout_.opened[slot]);
        if (!contents) return Failed(i, contents.Reason());
        path.expanded = true;
        path.notes = std::move(contents->notes);
        for (SourceEntry& entry : contents->entries) {
          lengths[slot] += entry.bytes->Length();
          path.entries.push_back(
              {std::move(entry.name), entry.kind, std::move(entry.origin), std::move(entry.bytes)});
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

  // The request's rows in the image's order: a path listed again, unpacked or whole as before,
  // stands at its first place only; each row that picks an entry by name stands.
  std::vector<std::size_t> PlacedRows() const {
    std::vector<std::size_t> order = rows_;
    if (request_.order == SourceOrder::AsListed) {
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    }
    std::set<std::pair<std::size_t, Unpack>> seen;
    std::vector<std::size_t> placed;
    for (const std::size_t i : order) {
      const SourcePick& pick = PickOf(i);
      if (!pick.entry.empty() || seen.emplace(slotOf_[i], pick.unpack).second) placed.push_back(i);
    }
    return placed;
  }

  // What row `i` takes of its path, into `taken`.
  Status Take(std::size_t i, std::vector<OpenedEntry>& taken) {
    const SourcePick& pick = PickOf(i);
    const std::size_t slot = slotOf_[i];
    OpenedPath& path = paths_[slot];
    if (pick.unpack == Unpack::WholeFile) {
      const std::shared_ptr<ImageSource>& file = layout_.opened[slot];
      const EntryName name = DeriveEntryName(file->Path(), request_.separator);
      taken.push_back({name.name, name.nested ? EntryKind::NestedImage : EntryKind::Program,
                       file->Path(), file});
    } else if (pick.entry.empty()) {
      taken = path.entries;
    } else {
      std::vector<const OpenedEntry*> named;
      for (const OpenedEntry& entry : path.entries) {
        if (entry.name == pick.entry) named.push_back(&entry);
      }
      if (named.empty()) return Failed(i, "it holds no entry " + pick.entry);
      std::size_t& earlier = path.namesTaken[pick.entry];
      taken.push_back(*named[earlier++ % named.size()]);
    }
    if (!pick.name.empty()) {
      if (taken.size() != 1) return Failed(i, "a name is for a row of one entry");
      taken.front().name = pick.name;
    }
    if (pick.unpack == Unpack::Contents && !path.notesTaken) {
      path.notesTaken = true;
      for (const ContainerNote& note : path.notes) layout_.notes.push_back(note);
    }
    return Status::Ok();
  }

  // The entries in the image's order, each row's at its place. By path, the listing stands where
  // its key falls, ahead of a source that is literally "$"; as listed, first.
  Status Place() {
    layout_.directory.Clear();
    layout_.listing.Clear(request_.header);
    std::uint64_t offset = kFirstSlotOffset;
    std::size_t listingSizeField = 0;
    const ImageLayout::Entry listing{kListingKey, EntryKind::Program, {},
                                     0,           kListingSlotLength, nullptr};
    bool listingPlaced = false;
    const bool picked = !request_.picks.empty();
    if (picked) layout_.total = kListingSlotLength;
    Status status;
    for (const std::size_t i : PlacedRows()) {
      if (!status.IsOk()) break;
      if (!listingPlaced &&
          (request_.order == SourceOrder::AsListed || request_.sources[i] >= kListingKey)) {
        status = Add(listing, offset, listingSizeField);
        listingPlaced = true;
      }
      std::vector<OpenedEntry> taken;
      if (status.IsOk()) status = Take(i, taken);
      for (OpenedEntry& entry : taken) {
        if (!status.IsOk()) break;
        const std::uint64_t length = entry.bytes->Length();
        if (picked) layout_.total += length;
        layout_.held.push_back(
            {entry.name, entry.kind, entry.origin, WholeSource(std::move(entry.bytes))});
        status =
            Add({entry.name, entry.kind, entry.origin, 0, length, layout_.held.back().bytes.get()},
                offset, listingSizeField);
      }
    }
    if (status.IsOk() && !listingPlaced) status = Add(listing, offset, listingSizeField);
    if (status.IsOk() && !layout_.directory.End().IsOk()) {
      status = Status::Error(message::kTooManyFiles);
    }
    if (!status.IsOk() && status.Message() == message::kTooManyFiles) {
      std::size_t entries = 0;
      for (const OpenedPath& path : paths_) entries += path.entries.size();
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
  std::vector<std::size_t> rows_;  // the request's rows by path
  std::vector<OpenedPath> paths_;  // of each distinct path, in the image's order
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
