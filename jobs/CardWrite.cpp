/*
 * Carries out a card job in three steps: write the laid-out image, read it back, release the card.
 * Writing and reading back both go through WriteImage; what differs is the opener handed to it,
 * the service's volume opener for the write and its verify opener for the read-back, wrapped where
 * asked with cancelling, digesting and overwrite guards. One card takes a direct path with a
 * write-behind target, while several cards share one pass over the sources through a vector of
 * FanOutCard, whose failures decide who takes part. Outcomes gather in a CardWriteRecord per card,
 * and later steps read the earlier fields to decide whether to run.
 */
#include "jobs/CardWrite.h"

#include <algorithm>
#include <array>

#include "catalogue/BuildSummary.h"
#include "collections/ContainerSource.h"
#include "collections/SourceStream.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"
#include "jobs/CardFanOut.h"
#include "jobs/WriteBehind.h"
#include "platform/files/FileSource.h"
#include "platform/volumes/ChangedOnlyTarget.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::jobs {

namespace {

// The read-back's progress goes to the front end; its messages don't: a read-back that fails
// is told as one, with the reason its result keeps.
class ReadBackReporter : public BuildReporter {
 public:
  explicit ReadBackReporter(CardReporter& reporter) : reporter_(reporter) {}
  void SetMax(std::int64_t max) override { reporter_.SetMax(max); }
  void SetPosition(std::int64_t position) override { reporter_.SetPosition(position); }
  void ShowMessage(const std::string&, const std::string&) override {}
  void ShowNote(const std::string&) override {}

 private:
  CardReporter& reporter_;
};

// The reason a read-back failed, as its message's second line.
std::string ReadBackReason(const Status& failed) {
  return failed.Reason().empty() ? failed.Message() : failed.Reason();
}

// A write to several cards tells the builder's messages about the sources, and nothing once no
// card is going: each card's own failure is in its record. The read-back tells none.
class FanOutReporter : public BuildReporter {
 public:
  // The cards are held by reference and looked at when a message comes, so a card that fails
  // during the write counts at once; the vector has to outlive this reporter.
  FanOutReporter(CardReporter& reporter, const std::vector<FanOutCard>& cards, CardStep step)
      : reporter_(reporter), cards_(cards), step_(step) {}
  void SetMax(std::int64_t max) override { reporter_.SetMax(max); }
  void SetPosition(std::int64_t position) override { reporter_.SetPosition(position); }
  void ShowMessage(const std::string& text, const std::string& reason) override {
    if (step_ != CardStep::Writing) return;
    // One card still going is enough for the message to be passed on, and returning there keeps it
    // from being shown once per card.
    for (const FanOutCard& card : cards_) {
      if (card.Going()) return reporter_.ShowMessage(text, reason);
    }
  }
  void ShowNote(const std::string& line) override { reporter_.ShowNote(line); }

 private:
  CardReporter& reporter_;
  const std::vector<FanOutCard>& cards_;
  CardStep step_;
};

// A card's target whose every piece waits for its guard first.
class GuardedTarget : public ImageTarget {
 public:
  GuardedTarget(std::unique_ptr<ImageTarget> inner, OverwriteGuard& guard,
                const CancelToken* cancel)
      : inner_(std::move(inner)), guard_(guard), cancel_(cancel) {}
  std::optional<std::uint64_t> Capacity() const override { return inner_->Capacity(); }
  Status Write(std::span<const std::uint8_t> bytes) override {
    // The guard is asked for the end of the piece, not its start: with 1024 bytes written and a
    // piece of 512, it waits for 1536. This relies on the pieces arriving in order from the card's
    // first byte, since written_ is the sole record of the position.
    if (!guard_.Reached(written_ + bytes.size(), cancel_)) {
      // WriteCards tells a cancelled card from a broken one by comparing the failure's reason with
      // kCancelled, so this has to stay the same constant.
      return Status::Failure(ErrorKind::Other, kCancelled);
    }
    written_ += bytes.size();
    return inner_->Write(bytes);
  }
  void SourcesDone() override { inner_->SourcesDone(); }
  Status Commit() override { return inner_->Commit(); }

 private:
  std::unique_ptr<ImageTarget> inner_;
  OverwriteGuard& guard_;
  const CancelToken* cancel_;
  std::uint64_t written_ = 0;
};

// `target`, guarded by `guard` where there is one.
std::unique_ptr<ImageTarget> Guarded(std::unique_ptr<ImageTarget> target, OverwriteGuard* guard,
                                     const CancelToken* cancel) {
  if (!guard) return target;
  return std::make_unique<GuardedTarget>(std::move(target), *guard, cancel);
}

// The guard of card `i` in `options`, or null.
OverwriteGuard* GuardOf(const CardWriteOptions& options, std::size_t i) {
  // The list of guards may be shorter than the list of cards, or empty; a place past its end
  // counts as a card without a guard.
  return i < options.guards.size() ? options.guards[i] : nullptr;
}

// Writes `image` through `open` to every card of `devices` that has no failure yet in `cards`;
// a card that can't be opened, or is too small, gets its failure there, and whether it opened
// goes in `opened`, where given; what was written, digested, in `written`, where given. The
// cards' targets are closed once it returns.
BuildOutcome WriteFannedOut(const PreparedImage& image, const std::vector<std::string>& devices,
                            std::vector<FanOutCard>& cards, const TargetOpener& open, CardStep step,
                            CardReporter& reporter, std::vector<CardWriteRecord>* opened = nullptr,
                            std::optional<catalogue::ImageSummary>* written = nullptr,
                            const CardWriteOptions* guarded = nullptr) {
  // WriteImage knows of one target, so this opener stands in for all the cards: it opens them one
  // by one into their places in cards and hands back a single target that fans out to them.
  const TargetOpener openEvery = [&](const TargetRequest& request) {
    bool any = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      // A failure set beforehand keeps a card out of the pass, which is how the read-back leaves
      // alone the cards whose write failed.
      if (!cards[i].failure.IsOk()) continue;
      TargetRequest one = request;
      // The request carries the path of the first device, as given to WriteImage below, so each
      // card's copy needs its own path.
      one.path = platform::VolumePath(devices[i]);
      if (OverwriteGuard* guard = guarded ? GuardOf(*guarded, i) : nullptr)
        one.holds = guard->Kept();
      TargetOpening opening = open(one);
      // This is set before the size is looked at, so a card that opens but turns out too small is
      // recorded as opened and gets its failure separately.
      if (opened) (*opened)[i].opened = opening ? StepOutcome::Done : StepOutcome::Failed;
      if (!opening) {
        cards[i].failure = DescribeRefusal(opening.GetStatus());
      } else if (auto room = (*opening)->Capacity(); room && image.layout.length > *room) {
        cards[i].failure = Status::Failure(ErrorKind::DoesNotFit, "").Worded(message::kDoesNotFit);
      } else {
        cards[i].target = guarded
                              ? Guarded(std::move(*opening), GuardOf(*guarded, i), guarded->cancel)
                              : std::move(*opening);
        any = true;
      }
    }
    // One opened card is enough to go on. With none, the opening itself has to fail, or the
    // sources would be read for no card.
    if (!any) return TargetOpening::Failure(ErrorKind::Other, "no card could be opened");
    return TargetOpening(std::make_unique<FanOutTarget>(cards));
  };
  FanOutReporter told(reporter, cards, step);
  reporter.Begins(step);
  // What is written is digested as it goes (the same for every card), so that the catalogue
  // need not read it all again; a read-back only compares.
  std::unique_ptr<catalogue::ImageDigest> digest;
  // The path given here is just the first device's, which the opener replaces for each card;
  // devices must not be empty, and WriteCards returns early where it is.
  const BuildResult result =
      WriteImage(image.layout, platform::VolumePath(devices.front()), BuildMode::UpdateInPlace,
                 written ? catalogue::DigestingWrites(openEvery, digest) : openEvery, told);
  // A digest is finished only for a write that ran to its end, and one that reports a problem
  // leaves the summary empty without turning the write into a failure.
  if (written && digest && result.outcome != BuildOutcome::GaveUp) {
    catalogue::SummaryResult summary = digest->Finish();
    if (summary.problem == catalogue::SummaryProblem::None) *written = std::move(summary.summary);
  }
  for (FanOutCard& card : cards) {
    if (card.failure.IsOk() && !card.target) {
      card.failure = Status::Error(result.message, result.reason);
    }
    // The targets belong to the cards vector and would otherwise stay open as long as it does,
    // into the read-back that opens the same devices again and the release after it.
    card.target.reset();
  }
  return result.outcome;
}

// Passes everything on, but the messages of a write that a cancel stopped: the record says so.
class CancelFilter : public CardReporter {
 public:
  CancelFilter(CardReporter& reporter, const CancelToken* cancel)
      : reporter_(reporter), cancel_(cancel) {}
  void SetMax(std::int64_t max) override { reporter_.SetMax(max); }
  void SetPosition(std::int64_t position) override { reporter_.SetPosition(position); }
  void ShowMessage(const std::string& text, const std::string& reason) override {
    // The token is looked at when the message arrives, so what was said before the cancel has been
    // shown already, and any message after it is held back, whatever its cause.
    if (!Cancelled()) reporter_.ShowMessage(text, reason);
  }
  void ShowNote(const std::string& line) override { reporter_.ShowNote(line); }
  void Begins(CardStep step) override { reporter_.Begins(step); }
  void Written() override { reporter_.Written(); }
  void ReadBackSame() override { reporter_.ReadBackSame(); }
  void Released(const Result<CardRelease>& release) override { reporter_.Released(release); }
  bool Cancelled() const { return cancel_ && cancel_->Cancelled(); }

 private:
  CardReporter& reporter_;
  const CancelToken* cancel_;
};

// `open`, stopping at the next piece once `cancel` (where set) is cancelled.
TargetOpener StoppedBy(const CancelToken* cancel, TargetOpener open) {
  return cancel ? Cancellable(std::move(open), *cancel) : open;
}

}  // namespace

std::vector<CardRefusal> JudgeCards(const PreparedImage& image, platform::DriveService& service,
                                    const std::vector<std::string>& devices,
                                    VolumeRewrite rewrite) {
  // One request serves all the cards, with just its path changed on each turn. Its sources are
  // plain pointers into the image's opened sources, so the image has to stay alive while the
  // service judges.
  TargetRequest request{{}, BuildMode::UpdateInPlace, image.layout.length, {}, rewrite};
  for (const std::shared_ptr<ImageSource>& source : image.layout.opened) {
    request.sources.push_back(source.get());
  }
  std::vector<CardRefusal> refused;
  for (const std::string& device : devices) {
    request.path = platform::VolumePath(device);
    const Status verdict = service.Judge(request);
    if (!verdict.IsOk()) refused.push_back({device, DescribeRefusal(verdict)});
  }
  return refused;
}

// The records, the cards of the write and those of the read-back all run parallel to devices, so
// an index means the same card in each of them. No step returns early: a card that failed is
// passed over by looking at its record, and the others go on.
std::vector<CardWriteRecord> WriteCards(const PreparedImage& image, platform::DriveService& service,
                                        const std::vector<std::string>& devices,
                                        const CardWriteOptions& options, CardReporter& out) {
  std::vector<CardWriteRecord> records(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) records[i].device = devices[i];
  if (devices.empty()) return records;
  CancelFilter reporter(out, options.cancel);
  // A card the cancel stopped: its step refused the next piece for it.
  const auto stoppedByCancel = [&](const Status& failure) {
    // Both halves are needed: a card pulled out just as the user cancels has a reason of its own
    // and stays a failure, while one refused its next piece has kCancelled as its reason.
    return reporter.Cancelled() && failure.Reason() == kCancelled;
  };

  std::vector<FanOutCard> cards(devices.size());
  std::optional<catalogue::ImageSummary> summary;
  const BuildOutcome written = WriteFannedOut(
      image, devices, cards,
      StoppedBy(options.cancel, platform::RewritingAs(options.rewrite, service.VolumeOpener())),
      CardStep::Writing, reporter, &records, &summary, &options);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!cards[i].failure.IsOk()) {
      records[i].failure = cards[i].failure;
      // A card that never opened can't have been stopped in its write, so its refusal stays a
      // plain failure even if a cancel came meanwhile.
      if (records[i].opened == StepOutcome::Done && stoppedByCancel(cards[i].failure)) {
        records[i].cancelledIn = CardStep::Writing;
      }
    } else {
      // The outcome is that of the shared pass, given to the cards that came through it without a
      // failure. The others keep the record's initial GaveUp, which the steps below test.
      records[i].written = written;
      records[i].summary = summary;
    }
  }

  if (options.readBack == ReadBack::Compare) {
    std::vector<FanOutCard> again(devices.size());
    bool any = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (records[i].written == BuildOutcome::GaveUp) {
        // Carrying the failure over makes WriteFannedOut skip this card when it opens the rest.
        again[i].failure = records[i].failure;
      } else {
        any = true;
      }
    }
    if (any) {
      // The read-back passes no records, summary or guards: the opened field keeps telling of the
      // write, and there is nothing to digest or to keep, as the card is compared and not
      // overwritten.
      WriteFannedOut(image, devices, again, StoppedBy(options.cancel, service.VerifyOpener()),
                     CardStep::ReadingBack, reporter);
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (records[i].written == BuildOutcome::GaveUp) continue;
      // A read-back that was stopped proves nothing about the card, so readBack stays NotAsked and
      // no failure is recorded; cancelledIn alone keeps the card from being released.
      if (stoppedByCancel(again[i].failure)) {
        records[i].cancelledIn = CardStep::ReadingBack;
        continue;
      }
      records[i].readBack = again[i].failure.IsOk() ? StepOutcome::Done : StepOutcome::Failed;
      if (!again[i].failure.IsOk()) {
        records[i].failure = Status::Error(kReadBackFailed, ReadBackReason(again[i].failure));
      }
    }
  }

  if (options.release == Release::Eject) {
    bool begun = false;
    for (CardWriteRecord& record : records) {
      // The test is for a failed read-back, not for a missing one: where the read-back was
      // skipped, readBack is NotAsked and the card is still released.
      if (record.written == BuildOutcome::GaveUp || record.readBack == StepOutcome::Failed ||
          record.cancelledIn) {
        continue;
      }
      // The step is announced when the first card gets this far, so nothing is said of releasing
      // where no card qualifies.
      if (!begun) reporter.Begins(CardStep::Releasing);
      begun = true;
      const Result<bool> ejected = service.Eject(record.device);
      record.release = ejected ? StepOutcome::Done : StepOutcome::Failed;
      if (!ejected) {
        record.failure = ejected.GetStatus();
      } else {
        // A successful result holding false is no failure: the service had no way to release the
        // card, and the record says to wait for the light.
        record.releasedAs = *ejected ? CardRelease::Removable : CardRelease::LightOff;
      }
    }
  }
  return records;
}

Result<PreparedImage> PrepareImage(const BuildRequest& request, BuildReporter& reporter) {
  Result<ImageLayout> layout = LayOut(request, reporter);
  if (!layout) {
    reporter.ShowMessage(layout.Message(), layout.Reason());
    return layout.GetStatus();
  }
  // The notes are shown after the layout has succeeded; where it fails, its message is all that is
  // told.
  for (const ContainerNote& note : layout->notes) reporter.ShowNote(note.text);
  return PreparedImage{std::move(layout).Value()};
}

Result<PreparedImage> PrepareImageFile(const std::string& path, BuildReporter& reporter) {
  const auto refuse = [&](const std::string& message, const std::string& reason) {
    reporter.ShowMessage(message, reason);
    return Result<PreparedImage>::Error(message, reason);
  };
  SourceOpening opening = platform::OpenFileSource(path);
  if (!opening) return refuse(message::kCouldNotOpen + path + "!", opening.Reason());
  const std::shared_ptr<ImageSource> file = std::move(opening).Value();
  collections::SourceStream in(*file);
  ImageContents contents = ReadImage(in, file->Length(), ImageEnd::AtLength);
  // Verifying needs contents that read as an image. The two checks below then refuse the file with
  // the reason it is no image, or else with the first problem found.
  if (contents.notAnImage.empty()) VerifyImage(in, contents);
  const std::string noImage = path + " is no card image to write!";
  if (!contents.notAnImage.empty()) return refuse(noImage, contents.notAnImage);
  if (!contents.problems.empty()) return refuse(noImage, contents.problems.front());

  ImageLayout layout;
  // The directory area is taken from the file byte for byte rather than built anew from the
  // entries, so the card gets the same directory as the file.
  std::array<std::uint8_t, kDirectoryAreaLength> area{};
  if (const Status read = collections::ReadExactly(*file, 0, area.data(), area.size());
      !read.IsOk()) {
    return refuse(message::kCouldNotOpen + path + "!", read.Reason());
  }
  layout.directory.Assign(area);
  const auto shared = std::make_shared<collections::SharedContainer>(file);
  // Starting from the first slot's offset gives an image without entries a length that still
  // covers everything before the slots.
  std::uint64_t end = kFirstSlotOffset;
  for (const DirectoryItem& item : contents.entries) {
    // Sound: the slots follow each other from the first on, each inside the file.
    const std::uint64_t length = item.slot.value_or(RoundUpToSector(item.length.value_or(0)));
    // The entry reads straight from its one stretch of the shared file. It has to go into held
    // before the next statement, which takes a bare pointer from held.back(); held owns the bytes,
    // and entries merely points at them.
    layout.held.push_back(
        collections::ProgramEntry(shared, item.name, {}, {{item.offset, length}}));
    layout.entries.push_back({item.name, item.nested ? EntryKind::NestedImage : EntryKind::Program,
                              path, item.offset, length, layout.held.back().bytes.get()});
    layout.total += length;
    // A slot at offset 8192 that is 1024 long moves the end to 9216. Unlike total, which sums the
    // slots, this is a position in the file, so it also counts what lies before them.
    end = std::max(end, item.offset + length);
  }
  layout.length = end;
  // Listing the file among the opened sources also lets JudgeCards hand it to the service as a
  // source of this write.
  layout.opened.push_back(file);
  return PreparedImage{std::move(layout)};
}

// Runs the steps for one card and returns at the first that fails or is cancelled, so reaching the
// release means that what was asked before it went well. Unlike WriteCards, it shows the card's
// own failures and reports each finished step through the reporter.
CardWriteRecord WriteCard(const PreparedImage& image, platform::DriveService& service,
                          const std::string& device, const CardWriteOptions& options,
                          CardReporter& out) {
  CancelFilter reporter(out, options.cancel);
  CardWriteRecord record;
  record.device = device;
  const std::string path = platform::VolumePath(device);

  reporter.Begins(CardStep::Writing);
  const TargetOpener open =
      StoppedBy(options.cancel, platform::RewritingAs(options.rewrite, service.VolumeOpener()));
  // What is written is digested as it goes, for the catalogue's record of it.
  std::unique_ptr<catalogue::ImageDigest> digest;
  const BuildResult written =
      WriteImage(image.layout, path, BuildMode::UpdateInPlace,
                 catalogue::DigestingWrites(
                     [&](const TargetRequest& request) {
                       TargetRequest compared = request;
                       if (OverwriteGuard* guard = GuardOf(options, 0))
                         compared.holds = guard->Kept();
                       TargetOpening opening = open(compared);
                       // This is set from inside the opener, so a write that gives up before it
                       // asks for a target leaves the field at NotAsked.
                       record.opened = opening ? StepOutcome::Done : StepOutcome::Failed;
                       if (!opening) return opening;
                       // The card takes each piece while the builder reads and digests the next;
                       // the guard lets a piece go to the card only once what it overwrites is
                       // kept.
                       return TargetOpening(Guarded(WritingBehind(std::move(*opening)),
                                                    GuardOf(options, 0), options.cancel));
                     },
                     digest),
                 reporter);
  record.written = written.outcome;
  if (digest && written.outcome != BuildOutcome::GaveUp) {
    catalogue::SummaryResult summary = digest->Finish();
    if (summary.problem == catalogue::SummaryProblem::None)
      record.summary = std::move(summary.summary);
  }
  if (written.outcome == BuildOutcome::GaveUp) {
    record.failure = Status::Error(written.message, written.reason);
    // With a single card the token alone decides: a write that gave up while cancelled counts as
    // stopped by the cancel, and the failure is kept beside it.
    if (reporter.Cancelled()) record.cancelledIn = CardStep::Writing;
    return record;
  }
  if (written.outcome == BuildOutcome::Saved) reporter.Written();

  if (options.readBack == ReadBack::Compare) {
    reporter.Begins(CardStep::ReadingBack);
    // The builder would word a mismatch as a failed write, so its message is swallowed here and
    // one about the verification is shown below instead.
    ReadBackReporter quiet(reporter);
    const BuildResult same = WriteImage(image.layout, path, BuildMode::UpdateInPlace,
                                        StoppedBy(options.cancel, service.VerifyOpener()), quiet);
    // The cancel has to be checked before the failure, or a read-back stopped halfway would be
    // recorded and shown as a card that differs.
    if (same.outcome == BuildOutcome::GaveUp && reporter.Cancelled()) {
      record.cancelledIn = CardStep::ReadingBack;
      return record;
    }
    if (same.outcome == BuildOutcome::GaveUp) {
      record.readBack = StepOutcome::Failed;
      record.failure =
          Status::Error(kReadBackFailed, same.reason.empty() ? same.message : same.reason);
      reporter.ShowMessage(kReadBackFailed, record.failure.Reason());
      return record;
    }
    record.readBack = StepOutcome::Done;
    reporter.ReadBackSame();
  }

  if (options.release == Release::Eject) {
    reporter.Begins(CardStep::Releasing);
    const Result<bool> ejected = service.Eject(device);
    record.release = ejected ? StepOutcome::Done : StepOutcome::Failed;
    if (!ejected) {
      record.failure = ejected.GetStatus();
      reporter.Released(ejected.GetStatus());
    } else {
      record.releasedAs = *ejected ? CardRelease::Removable : CardRelease::LightOff;
      reporter.Released(record.releasedAs);
    }
  }
  return record;
}

}  // namespace zuv::jobs
