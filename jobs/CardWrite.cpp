#include "jobs/CardWrite.h"

#include <algorithm>
#include <array>

#include "collections/ContainerSource.h"
#include "collections/SourceStream.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"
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

// Passes everything on, but the messages of a write that a cancel stopped: the record says so.
class CancelFilter : public CardReporter {
 public:
  CancelFilter(CardReporter& reporter, const CancelToken* cancel)
      : reporter_(reporter), cancel_(cancel) {}
  void SetMax(std::int64_t max) override { reporter_.SetMax(max); }
  void SetPosition(std::int64_t position) override { reporter_.SetPosition(position); }
  void ShowMessage(const std::string& text, const std::string& reason) override {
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

Result<PreparedImage> PrepareImage(const BuildRequest& request, BuildReporter& reporter) {
  Result<ImageLayout> layout = LayOut(request, reporter);
  if (!layout) {
    reporter.ShowMessage(layout.Message(), layout.Reason());
    return layout.GetStatus();
  }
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
  if (contents.notAnImage.empty()) VerifyImage(in, contents);
  const std::string noImage = path + " is no card image to write!";
  if (!contents.notAnImage.empty()) return refuse(noImage, contents.notAnImage);
  if (!contents.problems.empty()) return refuse(noImage, contents.problems.front());

  ImageLayout layout;
  std::array<std::uint8_t, kDirectoryAreaLength> area{};
  if (const Status read = collections::ReadExactly(*file, 0, area.data(), area.size());
      !read.IsOk()) {
    return refuse(message::kCouldNotOpen + path + "!", read.Reason());
  }
  layout.directory.Assign(area);
  const auto shared = std::make_shared<collections::SharedContainer>(file);
  std::uint64_t end = kFirstSlotOffset;
  for (const DirectoryItem& item : contents.entries) {
    // Sound: the slots follow each other from the first on, each inside the file.
    const std::uint64_t length = item.slot.value_or(RoundUpToSector(item.length.value_or(0)));
    layout.held.push_back(
        collections::ProgramEntry(shared, item.name, {}, {{item.offset, length}}));
    layout.entries.push_back({item.name, item.nested ? EntryKind::NestedImage : EntryKind::Program,
                              path, item.offset, length, layout.held.back().bytes.get()});
    layout.total += length;
    end = std::max(end, item.offset + length);
  }
  layout.length = end;
  layout.opened.push_back(file);
  return PreparedImage{std::move(layout)};
}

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
  const BuildResult written = WriteImage(
      image.layout, path, BuildMode::UpdateInPlace,
      [&](const TargetRequest& request) {
        TargetOpening opening = open(request);
        record.opened = opening ? StepOutcome::Done : StepOutcome::Failed;
        return opening;
      },
      reporter);
  record.written = written.outcome;
  if (written.outcome == BuildOutcome::GaveUp) {
    if (reporter.Cancelled()) record.cancelledIn = CardStep::Writing;
    return record;
  }
  if (written.outcome == BuildOutcome::Saved) reporter.Written();

  if (options.readBack == ReadBack::Compare) {
    reporter.Begins(CardStep::ReadingBack);
    ReadBackReporter quiet(reporter);
    const BuildResult same = WriteImage(image.layout, path, BuildMode::UpdateInPlace,
                                        StoppedBy(options.cancel, service.VerifyOpener()), quiet);
    if (same.outcome == BuildOutcome::GaveUp && reporter.Cancelled()) {
      record.cancelledIn = CardStep::ReadingBack;
      return record;
    }
    if (same.outcome == BuildOutcome::GaveUp) {
      record.readBack = StepOutcome::Failed;
      reporter.ShowMessage(kReadBackFailed, same.reason.empty() ? same.message : same.reason);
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
      reporter.Released(ejected.GetStatus());
    } else {
      reporter.Released(*ejected ? CardRelease::Removable : CardRelease::LightOff);
    }
  }
  return record;
}

}  // namespace zuv::jobs
