// Builds a card image from a list of source files and writes it to a target in one pass: laid
// out first (LayOut), the sources open and nothing written, then written (WriteImage).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/DirectoryArea.h"
#include "image/EntryName.h"
#include "image/ImageTarget.h"
#include "image/ListingProgram.h"
#include "image/SourceEntry.h"
#include "image/SourceExpander.h"
#include "image/Status.h"

namespace zuv {

// The builder's own messages, word for word as the user sees them.
namespace message {
constexpr const char* kCouldNotOpen = "couldn't open ";  // + path + "!"
constexpr const char* kCouldNotCreateOutput = "couldn't create output file!";
constexpr const char* kCouldNotReread = "couldn't re-read an input file!";
constexpr const char* kCouldNotWriteOutput = "couldn't write output file!";
constexpr const char* kTooManyFiles = "too many files for one image!";
constexpr const char* kTooLarge = "image too large!";
constexpr const char* kDoesNotFit = "image doesn't fit on the drive!";
constexpr const char* kSaved = "Image saved!";
}  // namespace message

// How far a build has come: the sources opened, then the bytes written. Called on the
// builder's thread.
class BuildProgress {
 public:
  virtual ~BuildProgress() = default;
  virtual void SetMax(std::int64_t max) = 0;
  virtual void SetPosition(std::int64_t position) = 0;
};

// What a front end shows of a build. Called on the builder's thread.
class BuildReporter : public BuildProgress {
 public:
  // A one-button message; the build goes on once it returns. `reason` is what the system said
  // about a failure, empty when there is nothing to add to `text`.
  virtual void ShowMessage(const std::string& text, const std::string& reason) = 0;
  // One line of what a container said about its contents (ContainerNote): a file it skipped,
  // a field it mended; or of what a save cleaned up before it began. The build goes on; a front
  // end may gather them.
  virtual void ShowNote(const std::string& line) = 0;
};

enum class BuildOutcome {
  Saved,               // the whole image reached the target
  SavedWithZeroSlots,  // written, but a source could not be read in full: its slot holds zeros
                       // after what was read, and "Image saved!" is not shown
  GaveUp,              // nothing usable was written; the message says why
};

struct BuildResult {
  BuildOutcome outcome = BuildOutcome::GaveUp;
  std::string message;  // the last message shown
  std::string reason;   // what the system said with it, if anything
  // 0 when the image was written, 1 when the builder gave up.
  int Code() const { return outcome == BuildOutcome::GaveUp ? 1 : 0; }
};

// The order of a build's entries.
enum class SourceOrder {
  ByPath,    // by the sources' paths as unsigned bytes, the listing where "$" falls among them
  AsListed,  // the listing first, then the sources in the request's order
};

// What a container source gives the image.
enum class Unpack {
  Contents,   // the entries its reader finds in it (a loose file: itself)
  WholeFile,  // the file itself, one entry named from its path
};

// What the image takes of one source, as a card set's row says. A source listed again without
// an `entry` and with the same `unpack` stands once, at its first place, under the first row's
// `name`. Rows that pick the same name of a source take its entries of that name in turn: the
// first, then the second, and past the last the first again.
struct SourcePick {
  std::string entry = {};  // empty: every entry; else an entry of this name (its bytes)
  std::string name = {};   // empty: the entry's own name; else its name in the directory
  Unpack unpack = Unpack::Contents;
  std::string label = {};  // names the row in a failure's reason, e.g. "row 3"; may be empty
};

struct BuildRequest {
  std::vector<std::string> sources;  // in list order; duplicates allowed
  std::string header;                // the listing's header text
  std::string target;                // a path, or a volume's device
  BuildMode mode = BuildMode::Create;
  char separator = kNativeSeparator;  // what splits a file name from its folder
  SourceOpener openSource;            // opens each distinct source once
  // Gives each opened source's entries; null: DefaultExpander, with `separator`.
  std::shared_ptr<const SourceExpander> expander = nullptr;
  // Empty, or one for each of `sources`: what the image takes of it. Empty: every entry of each
  // distinct path, under its own name.
  std::vector<SourcePick> picks = {};
  SourceOrder order = SourceOrder::ByPath;
};

// The most distinct sources any image can hold: the listing's room for entry lines with the
// shortest names, which runs out before the directory area does.
std::size_t MostSources();

// An image laid out in memory, with its sources open: what it holds and where, nothing written.
// It may be written more than once (a card and its read-back, several cards), each time from
// the same open sources.
struct ImageLayout {
  struct Entry {
    std::string name;  // as the directory stores it
    EntryKind kind = EntryKind::Program;
    std::string origin;            // where it comes from, for messages; empty for the listing
    std::uint64_t offset = 0;      // of its slot in the image
    std::uint64_t length = 0;      // its bytes, without the slot's zeros
    ImageSource* bytes = nullptr;  // null for the listing, whose bytes are `listing`
  };

  std::uint64_t length = 0;  // of the whole image: a whole number of sectors
  DirectoryArea directory;
  ListingProgram listing;
  std::vector<Entry> entries;        // in slot order, the listing's among them
  std::vector<ContainerNote> notes;  // what the containers said about their contents
  // The range of a write's progress: the listing's slot and the length of every source listed,
  // a path listed twice counted twice.
  std::uint64_t total = 0;
  // Every source opened, in the image's order; a target must not overwrite any of them.
  std::vector<std::shared_ptr<ImageSource>> opened;
  std::vector<SourceEntry> held;  // the entries' bytes
};

// Opens every distinct source once through `request.openSource` and measures it from the open
// handle; has `request.expander` give its entries; lays out the directory area and the listing
// in memory. The entries stand in the order of their sources' paths (as unsigned bytes), a
// container's in its own order at its path's place; the listing's where "$" falls among them.
// Refuses more than MostSources() distinct sources before any is opened, a layout that does not
// fit the directory area or the listing, and offsets or lengths of 2^31 or more. Fails with the
// message a build shows ("couldn't open PATH!", "too many files for one image!", "image too
// large!") and the system's reason. With `request.picks`, each source gives what its pick takes,
// in `request.order`; a pick's entry that its source does not hold, and a name given to a pick
// of more than one entry, fail as "couldn't open PATH!" with the row's label in the reason.
// `progress` counts the sources as they are opened.
Result<ImageLayout> LayOut(const BuildRequest& request, BuildProgress& progress);
Result<ImageLayout> LayOut(const BuildRequest& request);

// Writes `layout` to `target` through `open` in one sequential pass, reading each slot from the
// source measured: every write a whole number of sectors, from offset 0 on. A source that grew
// since it was opened fills only its measured slot; one that shrank or fails to read leaves
// zeros and is reported ("couldn't re-read an input file!", the path and why), as is one
// measured empty that reads as more (a file of /proc). Reports progress and failures through
// `reporter`; the outcome Saved is the caller's to announce. The layout's sources stay open.
BuildResult WriteImage(const ImageLayout& layout, const std::string& target, BuildMode mode,
                       const TargetOpener& open, BuildReporter& reporter);

// A target's refusal in the words a build shows, its kind and reason kept: "couldn't open PATH!"
// for a source the image would overwrite, "image doesn't fit on the drive!", else "couldn't
// create output file!".
Status DescribeRefusal(const Status& refusal);

// LayOut, then WriteImage with the sources closed before the target's Commit, so that the image
// may replace one of them even where an open file can't be replaced (Windows); "Image saved!"
// once it is. Reports the containers' notes, progress and every message through `reporter`.
BuildResult BuildImage(const BuildRequest& request, const TargetOpener& open,
                       BuildReporter& reporter);

}  // namespace zuv
