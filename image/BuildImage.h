// Builds a card image from a list of source files and writes it to a target in one pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/EntryName.h"
#include "image/ImageTarget.h"
#include "image/ListingProgram.h"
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

// What a front end shows of a build. Called on the builder's thread.
class BuildReporter {
 public:
  virtual ~BuildReporter() = default;
  virtual void SetMax(std::int64_t max) = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // A one-button message; the build goes on once it returns. `reason` is what the system said
  // about a failure, empty when there is nothing to add to `text`.
  virtual void ShowMessage(const std::string& text, const std::string& reason) = 0;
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
  // 0 when the image was written, 1 when the builder gave up.
  int Code() const { return outcome == BuildOutcome::GaveUp ? 1 : 0; }
};

struct BuildRequest {
  std::vector<std::string> sources;  // in list order; duplicates allowed
  std::string header;                // the listing's header text
  std::string target;                // a path, or a volume's device
  BuildMode mode = BuildMode::Create;
  char separator = kNativeSeparator;  // what splits a file name from its folder
  SourceOpener openSource;            // opens each distinct source once
};

// The most distinct sources any image can hold: the listing's room for entry lines with the
// shortest names, which runs out before the directory area does.
std::size_t MostSources();

// Opens every distinct source once through `request.openSource` and measures it from the open
// handle; lays out the directory area and the listing in memory; then writes the image through
// `open` in one sequential pass, reading each slot from the handle measured: every write a whole
// number of sectors, from offset 0 on. Refuses more than MostSources() distinct sources before
// any is opened, and, before the target is opened, a layout that does not fit the directory
// area or the listing, and offsets or lengths of 2^31 or more. A source that grew since it was
// opened fills only its measured slot; one that shrank or fails to read leaves zeros and is
// reported ("couldn't re-read an input file!", the path and why), as is one measured empty that
// reads as more (a file of /proc). Reports progress and every message through `reporter`.
BuildResult BuildImage(const BuildRequest& request, const TargetOpener& open,
                       BuildReporter& reporter);

// The listing program the image would hold: the sources opened once and measured, the layout
// made in memory as BuildImage makes it, nothing written (`request.target` and `mode` are not
// looked at). Fails with the message BuildImage would show, and the system's reason.
Result<ListingProgram> LayOutListing(const BuildRequest& request);

}  // namespace zuv
