// Writing an image over a card: laid out once, its sources opened once, then written, read back
// and released, each step as the front end asks. The window and `zuvimage write` both run it.
//
// The image is prepared apart from the write, so that one preparation can be written to more
// than one card; each write returns a record of what it did, for whoever keeps one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/ImageSummary.h"
#include "image/BuildImage.h"
#include "image/ImageTarget.h"
#include "image/Status.h"
#include "jobs/Cancel.h"
#include "platform/drives/DriveService.h"

namespace zuv::jobs {

constexpr const char* kReadBackFailed = "card verification failed!";

// The steps of a card's write, in the order they run.
enum class CardStep { Writing, ReadingBack, Releasing };

// Whether the card is read back after the write and released after that.
enum class ReadBack { Skip, Compare };
enum class Release { Keep, Eject };

// What a write over a card waits on before each piece it writes: that what the card held there
// is kept first (CardCatalogue::StartKeeping). Called on the writing thread.
class OverwriteGuard {
 public:
  virtual ~OverwriteGuard() = default;
  // Returns once the card's bytes before `end` are kept, or can't be any more; false where
  // `cancel` (may be null) was cancelled meanwhile.
  virtual bool Reached(std::uint64_t end, const CancelToken* cancel) = 0;
  // What the card held from its first byte, as the keep read it past the system's caches
  // (TargetRequest::holds): a write over the card where it differs compares with it rather than
  // read the card again. Read only once Reached has returned true; null where nothing is kept.
  virtual std::shared_ptr<ImageSource> Kept() { return nullptr; }
};

struct CardWriteOptions {
  VolumeRewrite rewrite = VolumeRewrite::Full;
  ReadBack readBack = ReadBack::Compare;
  Release release = Release::Eject;
  // Where set, asked before each piece of the write and of the read-back: once cancelled, the
  // step stops there, says nothing of the write that stopped, and the steps after it don't run.
  const CancelToken* cancel = nullptr;
  // What each card's write waits on before each piece: WriteCard takes the first, WriteCards
  // the one at each card's place; none (empty, or null) writes at once.
  std::vector<OverwriteGuard*> guards = {};
};

// How a released card may be taken out.
enum class CardRelease {
  Removable,  // its drive was powered off or its medium ejected
  LightOff,   // the service has no way to release it: once the drive's light is off
};

// What a job tells its front end, on the job's thread: the builder's progress and messages, and
// each step of a card's write that ends well. A step that fails says so through ShowMessage.
class CardReporter : public BuildReporter {
 public:
  // A step begins; the progress that follows counts its work.
  virtual void Begins(CardStep step) = 0;
  // The whole image reached the card (not called where a source left zeros in its slot: the
  // builder said so).
  virtual void Written() = 0;
  // Read back, the card holds the image.
  virtual void ReadBackSame() = 0;
  // The card was released; or why the service could not release it.
  virtual void Released(const Result<CardRelease>& release) = 0;
};

// The image laid out for writing, its sources open until it goes.
struct PreparedImage {
  ImageLayout layout;
};

// Lays out `request` (its target and mode are not looked at), reporting the containers' notes
// and the progress of opening the sources; fails with the builder's message, which is shown.
Result<PreparedImage> PrepareImage(const BuildRequest& request, BuildReporter& reporter);

// The image file `path` as it stands, prepared for writing raw over a card: its directory area,
// then each slot as the file holds it, up to the end of its last slot. Refused where it can't
// be opened ("couldn't open PATH!"), and where its structure is not a built image's, as
// `zuvimage verify` judges it ("PATH is no card image to write!", the first thing wrong with it).
// The message is shown through `reporter`.
Result<PreparedImage> PrepareImageFile(const std::string& path, BuildReporter& reporter);

// What one write did, step by step.
enum class StepOutcome { NotAsked, Done, Failed };
struct CardWriteRecord {
  std::string device;
  // Whether the card was opened for the write (Failed: refused before, the card as it was).
  StepOutcome opened = StepOutcome::NotAsked;
  BuildOutcome written = BuildOutcome::GaveUp;
  StepOutcome readBack = StepOutcome::NotAsked;
  StepOutcome release = StepOutcome::NotAsked;
  CardRelease releasedAs = CardRelease::LightOff;  // where the release was done
  // Where a step failed: the message and the system's reason, as the front end words a card's
  // result ("couldn't write output file!", "No space left on device").
  Status failure;
  std::optional<CardStep> cancelledIn;  // the step a cancel stopped, if one did
  // What the write put on the card, digested as it went (the catalogue's record of it); none
  // where the write gave up, or the digest could not be made.
  std::optional<catalogue::ImageSummary> summary;

  // Every step asked for went well and the card holds the whole image.
  bool Succeeded() const {
    return written == BuildOutcome::Saved && readBack != StepOutcome::Failed &&
           release != StepOutcome::Failed && !cancelledIn;
  }
};

// Writes `image` over `device` (as the drive service lists it) through the service's opener,
// as `options.rewrite` says; then reads the card back past the system's caches and compares it
// with the image, from the same open sources; then releases the card. A step runs only where
// the one before it went well: the card is read back even where a source left zeros (they are
// what the card must hold), and released only where it holds the image.
CardWriteRecord WriteCard(const PreparedImage& image, platform::DriveService& service,
                          const std::string& device, const CardWriteOptions& options,
                          CardReporter& reporter);

// A card of several that may not be written, and why: the builder's message ("image doesn't
// fit on the drive!", "couldn't create output file!") with the reason.
struct CardRefusal {
  std::string device;
  Status why;
};

// Judges every card of `devices` for `image` as the service's opener would before it unmounts
// anything (the system disk, a source on the card's drive, the fit), touching none of them: the
// cards refused, in the order of `devices`; none where every card may be written.
std::vector<CardRefusal> JudgeCards(const PreparedImage& image, platform::DriveService& service,
                                    const std::vector<std::string>& devices, VolumeRewrite rewrite);

// Writes `image` over every card of `devices` at once, as WriteCard does one: the image is read
// once and each piece goes to every card still going, each card writing on a thread of its own;
// the progress counts the image once, so the bar follows the slowest card. Then every card
// written is read back, again all at once, and released, one after the other. A card whose
// step fails (pulled, unwritable, different on reading back) is left there with its failure and
// the others go on. The builder's messages about the sources go to `reporter` (they are the same
// for every card); a card's own failures are only in its record, and Written, ReadBackSame and
// Released are not called: the front end tells each card's result from the records. A cancel
// stops every card at its next piece: each one stopped has the step in `cancelledIn` (a card
// stopped in its write holds part of the image), and none of them is released.
std::vector<CardWriteRecord> WriteCards(const PreparedImage& image, platform::DriveService& service,
                                        const std::vector<std::string>& devices,
                                        const CardWriteOptions& options, CardReporter& reporter);

}  // namespace zuv::jobs
