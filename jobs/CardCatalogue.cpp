#include "jobs/CardCatalogue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include "catalogue/BuildSummary.h"
#include "catalogue/StreamSource.h"
#include "image/EntryName.h"
#include "jobs/CardTexts.h"
#include "platform/files/FileSource.h"
#include "platform/files/SystemText.h"
#include "platform/volumes/ImageFile.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::jobs {

namespace {

// The most of a card's image read into memory where its volume can't be opened directly (the
// drive service lends the card's first bytes, as many as are asked for).
constexpr std::uint64_t kMostKeptThroughService = std::uint64_t{256} << 20;

// A card's bytes read into memory.
class MemoryCard : public ImageSource {
 public:
  MemoryCard(std::string path, std::vector<std::uint8_t> bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return bytes_.size(); }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::uint8_t* data = into.data();
    std::size_t size = into.size();
    if (offset >= bytes_.size()) return {};
    const std::size_t got =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, data);
    return {got, Status::Ok()};
  }

 private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
};

// The copy of a card's old image in the catalogue's folder, once its keep has ended: the bytes
// the keep read from the card's first byte on. Of no length until then, and where none was kept.
class KeptCopy : public ImageSource {
 public:
  explicit KeptCopy(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return length_;
  }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!file_ || offset >= length_) return {};
    const auto most =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), length_ - offset));
    return file_->ReadAt(offset, into.first(most));
  }
  // The kept file, of which the card's first `length` bytes are the start.
  void Found(std::shared_ptr<ImageSource> file, std::uint64_t length) {
    const std::lock_guard<std::mutex> lock(mutex_);
    length_ = std::min(length, file->Length());
    file_ = std::move(file);
  }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<ImageSource> file_;
  std::uint64_t length_ = 0;
};

}  // namespace

std::string ShortTime(const std::string& written) {
  std::string shown = written.substr(0, 16);
  if (shown.size() > 10) shown[10] = ' ';
  return shown;
}

catalogue::CardIdentity IdentityOf(const std::string& device,
                                   const platform::RemovableVolume* listed) {
  catalogue::CardIdentity identity;
  identity.device = device;
  if (listed) {
    identity.size = listed->size;
    identity.label = listed->label;
    identity.vendor = listed->vendor;
    identity.model = listed->model;
    identity.serial = listed->serial;
  } else if (const Result<platform::ImageFile> file =
                 platform::OpenImageFile(platform::VolumePath(device));
             file && file->length) {
    identity.size = *file->length;  // a device written with --force
  }
  return identity;
}

catalogue::Catalogue* CardCatalogue::Get() {
  if (opened_) return catalogue_.get();
  opened_ = true;
  Result<catalogue::OpenedCatalogue> opened = catalogue::OpenUserCatalogue();
  if (!opened) {
    Say("it can't be used (" + opened.Reason() + ")");
    return nullptr;
  }
  for (const std::string& note : opened->notes) Say(note);
  catalogue_ = std::move(opened->catalogue);
  return catalogue_.get();
}

void CardCatalogue::ReadCard(platform::DriveService& service, const std::string& device) {
  service_ = &service;
  device_ = device;
  card_.reset();
  pastCaches_ = false;
  if (!Get()) return;  // nothing to keep it in
  // A card's volume is read past the system's caches, a piece of 1 MiB at a time: what is kept
  // is what the card holds, and a write over the card where it differs compares with the kept
  // copy in place of reading the card again.
  if (SourceOpening volume = platform::OpenVolumeSource(platform::VolumePath(device))) {
    card_ = std::move(volume).Value();
    read_ = CardRead::Direct;
    pastCaches_ = true;
    return;
  }
  Result<platform::ImageFile> file = platform::OpenImageFile(platform::VolumePath(device));
  if (file && file->length) {
    card_ = std::make_unique<catalogue::StreamSource>(device, std::move(file->in), *file->length);
    read_ = CardRead::Direct;
    pastCaches_ = !file->isDevice;  // a file's pages are the file's
    return;
  }
  Result<std::vector<std::uint8_t>> start = service.ReadStart(device, catalogue::kCardKeyLength);
  if (!start) {
    unread_ = start.GetStatus();
    return;
  }
  card_ = std::make_unique<MemoryCard>(device, std::move(start).Value());
  read_ = CardRead::StartThroughService;
}

namespace {

// The newest record of the image `card` holds, where `catalogue` knows it.
std::optional<catalogue::Record> Recognised(catalogue::Catalogue& catalogue, ImageSource& card) {
  const catalogue::SummaryResult measured = catalogue::MeasureImage(card);
  if (measured.problem != catalogue::SummaryProblem::None) return std::nullopt;
  Result<std::optional<catalogue::Record>> known = catalogue.Recognise(measured.summary.cardKey);
  if (!known) return std::nullopt;
  return std::move(known).Value();
}

// "GAMES 7" of a header padded with blanks, in the system's text.
std::string ShownHeader(std::string header) {
  while (!header.empty() && header.back() == ' ') header.pop_back();
  return platform::Latin1ToSystemText(header);
}

std::string Programs(const catalogue::Record& known) {
  const std::size_t programs = known.image.entries.size();
  return std::to_string(programs) + (programs == 1 ? " program" : " programs");
}

const char* HowItCame(const catalogue::Record& known) {
  return known.kind == catalogue::RecordKind::FoundOnCard ? "found " : "written ";
}

}  // namespace

namespace {

// What keeping a card's image has to say: now, and once the card is opened for the write.
struct KeepLines {
  std::vector<std::string> now, later;
};

// Keeps the image `card` holds in `catalogue` as `identity`; where `service` is given, the card
// is read through it (its first bytes are in `card`).
void KeepImage(catalogue::Catalogue& catalogue, ImageSource& card,
               const catalogue::CardIdentity& identity, platform::DriveService* service,
               const catalogue::KeepProgress& progress, KeepLines& lines,
               KeptCopy* copy = nullptr) {
  const catalogue::SummaryResult measured = catalogue::MeasureImage(card);
  if (measured.problem != catalogue::SummaryProblem::None) return;  // no image to keep
  std::unique_ptr<ImageSource> held;
  if (service) {
    // The image itself is read that way too, where it is not too large to hold in memory.
    if (measured.summary.length > kMostKeptThroughService) {
      lines.later.push_back(
          "the card's image is too large to keep without direct access to the card, and was "
          "not kept");
      return;
    }
    Result<std::vector<std::uint8_t>> image =
        service->ReadStart(identity.device, static_cast<std::size_t>(measured.summary.length));
    if (!image) {
      lines.later.push_back("the card's image could not be read, and was not kept (" +
                            image.Reason() + ")");
      return;
    }
    held = std::make_unique<MemoryCard>(identity.device, std::move(image).Value());
  }
  const Result<catalogue::KeepReport> kept =
      catalogue.Keep(held ? *held : card, identity, progress);
  if (!kept) {
    lines.later.push_back("the card's image was not kept (" + kept.Reason() + ")");
    return;
  }
  // A kept image is listed by `cards`; what went to make room, or wasn't kept, is said here.
  for (const catalogue::DroppedImage& dropped : kept->dropped) {
    lines.now.push_back("the image kept of write " + std::to_string(dropped.record) + " on " +
                        ShortTime(dropped.kept) +
                        " was dropped to stay within the limit for kept images");
  }
  if (kept->outcome == catalogue::KeepOutcome::TooLarge) {
    lines.later.push_back("the card's image (" + FormatSize(kept->length) +
                          ") is larger than the limit for kept images, and was not kept");
  }
  // The file that holds the image now: the one just kept, or the same image kept before (the
  // card's bytes, read whole, have its digest).
  if (!copy || !kept->record ||
      (kept->outcome != catalogue::KeepOutcome::Kept &&
       kept->outcome != catalogue::KeepOutcome::KeptAlready)) {
    return;
  }
  const Result<std::string> file = catalogue.KeptImage(*kept->record);
  if (!file) return;
  SourceOpening opened = platform::OpenFileSource(*file);
  if (opened) copy->Found(std::move(opened).Value(), kept->length);
}

}  // namespace

std::optional<catalogue::Record> CardCatalogue::KnownCard() {
  if (!card_) return std::nullopt;
  catalogue::Catalogue* catalogue = Get();
  if (!catalogue) return std::nullopt;
  return Recognised(*catalogue, *card_);
}

std::vector<const catalogue::EntryRecord*> EntriesHolding(const catalogue::Record& record,
                                                          const std::string& part) {
  const std::string folded = FoldCase(part, CaseFold::Latin1);
  std::vector<const catalogue::EntryRecord*> holding;
  for (const catalogue::EntryRecord& entry : record.image.entries) {
    if (FoldCase(entry.name, CaseFold::Latin1).find(folded) != std::string::npos) {
      holding.push_back(&entry);
    }
  }
  return holding;
}

Result<PreparedImage> PrepareKeptImage(catalogue::Catalogue& catalogue, std::int64_t id) {
  const Result<std::string> kept = catalogue.KeptImage(id);
  if (!kept) return Status::Error(kept.Reason().empty() ? kept.Message() : kept.Reason());
  const std::string write = "the kept image of write " + std::to_string(id);
  SourceOpening opened = platform::OpenFileSource(*kept);
  if (!opened) return Status::Error(write + " can't be read (" + opened.Reason() + ")");
  // The kept file is checked against its record before it goes anywhere.
  const catalogue::SummaryResult summary = catalogue::SummariseImage(**opened);
  const Result<std::vector<catalogue::Record>> records = catalogue.List();
  const bool recorded =
      records && summary.problem == catalogue::SummaryProblem::None &&
      std::any_of(records->begin(), records->end(), [&](const catalogue::Record& record) {
        return record.id == id && record.image.digest == summary.summary.digest;
      });
  if (!recorded) return Status::Error(write + " is not the image recorded: it was not written");
  // Prepared as a saved image is for `write --image`; what it says is said here.
  struct Quiet : BuildReporter {
    void SetMax(std::int64_t) override {}
    void SetPosition(std::int64_t) override {}
    void ShowMessage(const std::string& text, const std::string& reason) override {
      why = reason.empty() ? text : reason;
    }
    void ShowNote(const std::string&) override {}
    std::string why;
  } quiet;
  Result<PreparedImage> image = PrepareImageFile(*kept, quiet);
  if (!image) return Status::Error(write + " can't be written (" + quiet.why + ")");
  return image;
}

std::vector<std::optional<catalogue::Record>> RecogniseCards(
    platform::DriveService& service, const std::vector<platform::RemovableVolume>& volumes,
    CardCatalogue& catalogue) {
  std::vector<std::optional<catalogue::Record>> known(volumes.size());
  catalogue::Catalogue* cards = catalogue.Get();
  if (!cards) return known;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    Result<std::vector<std::uint8_t>> start =
        service.ReadStart(volumes[i].device, catalogue::kCardKeyLength, platform::AskUser::Never);
    if (!start) continue;
    MemoryCard card(volumes[i].device, std::move(start).Value());
    known[i] = Recognised(*cards, card);
  }
  return known;
}

std::string KnownCardText(const platform::RemovableVolume& volume, const catalogue::Record& known) {
  return volume.device + "  " + ShownHeader(known.image.header) + "  " + FormatSize(volume.size) +
         "  " + HowItCame(known) + known.written.substr(0, 10) + ", " + Programs(known);
}

std::string KnownCardHolds(const catalogue::Record& known) {
  return "It holds the card image " + ShownHeader(known.image.header) + " with " + Programs(known) +
         ", " + HowItCame(known) + known.written.substr(0, 10) + ".";
}

// A keep on a thread of its own, and what the card's write waits on: the keep's end.
class CardCatalogue::Keeper : public OverwriteGuard {
 public:
  using Work = std::function<void(const catalogue::KeepProgress& progress, KeepLines& lines,
                                  KeptCopy& copy)>;

  Keeper(const std::string& device, Work work)
      : copy_(std::make_shared<KeptCopy>(device)), thread_([this, work = std::move(work)] {
          work({}, lines_, *copy_);
          {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
          }
          changed_.notify_all();
        }) {}
  ~Keeper() override {
    if (thread_.joinable()) thread_.join();
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // Waits for the keep to end: what it had to say.
  KeepLines Finish() {
    thread_.join();
    return std::move(lines_);
  }

  // The whole old image is kept, its file in its place and recorded, before the first piece
  // goes to the card, not only the part before `end`: a partly kept image lives in a temporary
  // file, gone with the process, so that a write stopped by a signal or a power cut would
  // otherwise leave neither the old image on the card nor its copy. The keeps of several cards
  // still run side by side.
  bool Reached(std::uint64_t /*end*/, const CancelToken* cancel) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [&] { return done_; };
    if (!cancel) {
      changed_.wait(lock, ready);
      return true;
    }
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100), ready)) {
      if (cancel->Cancelled()) return false;
    }
    return true;
  }

  std::shared_ptr<ImageSource> Kept() override { return copy_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  KeepLines lines_;                 // the thread's until it ends
  std::shared_ptr<KeptCopy> copy_;  // found by the thread, of no length until then
  std::thread thread_;              // last: it starts once the rest is ready
};

CardCatalogue::CardCatalogue(CatalogueNote note) : note_(std::move(note)) {}
CardCatalogue::~CardCatalogue() = default;
CardCatalogue::CardCatalogue(CardCatalogue&&) noexcept = default;

void CardCatalogue::KeepCardImage(const platform::RemovableVolume* listed) {
  FinishKeeping();
  std::unique_ptr<ImageSource> card = std::move(card_);
  if (!card) {
    if (!unread_.IsOk()) {
      later_.push_back("the card could not be read, and what it holds was not kept (" +
                       unread_.Reason() + ")");
    }
    return;
  }
  catalogue::Catalogue* catalogue = Get();
  if (!catalogue) return;
  KeepLines lines;
  KeepImage(*catalogue, *card, IdentityOf(device_, listed),
            read_ == CardRead::StartThroughService ? service_ : nullptr, {}, lines);
  for (const std::string& line : lines.now) Say(line);
  later_.insert(later_.end(), lines.later.begin(), lines.later.end());
}

void CardCatalogue::StartKeeping(const platform::RemovableVolume* listed) {
  FinishKeeping();
  catalogue::Catalogue* catalogue = card_ && read_ == CardRead::Direct ? Get() : nullptr;
  if (!catalogue) return KeepCardImage(listed);
  // The thread uses only what it is given here: the catalogue is not used elsewhere meanwhile.
  keeper_ = std::make_unique<Keeper>(
      device_, [catalogue, card = std::shared_ptr<ImageSource>(std::move(card_)),
                identity = IdentityOf(device_, listed), pastCaches = pastCaches_](
                   const catalogue::KeepProgress& progress, KeepLines& lines, KeptCopy& copy) {
        // The copy stands in for the card only where the card was read as it is.
        KeepImage(*catalogue, *card, identity, nullptr, progress, lines,
                  pastCaches ? &copy : nullptr);
      });
}

OverwriteGuard* CardCatalogue::Guard() {
  return keeper_.get();
}

void CardCatalogue::FinishKeeping() {
  if (!keeper_) return;
  const KeepLines lines = keeper_->Finish();
  keeper_.reset();
  for (const std::string& line : lines.now) Say(line);
  later_.insert(later_.end(), lines.later.begin(), lines.later.end());
}

void CardCatalogue::CardOpened() {
  for (const std::string& line : later_) Say(line);
  later_.clear();
}

void CardCatalogue::RecordCardWritten(const CardWriteRecord& record, const PreparedImage& image,
                                      const platform::RemovableVolume* listed) {
  if (!record.summary) return RecordCardWritten(image, record.device, listed);
  RecordCard(*record.summary, record.device, listed);
}

void CardCatalogue::RecordCardWritten(const PreparedImage& image, const std::string& device,
                                      const platform::RemovableVolume* listed) {
  if (!Get()) return;
  const Result<catalogue::ImageSummary> summary = catalogue::SummariseLayout(image.layout);
  if (!summary) {
    Say("the card was not recorded (" + summary.Reason() + ")");
    return;
  }
  RecordCard(*summary, device, listed);
}

void CardCatalogue::RecordCard(const catalogue::ImageSummary& summary, const std::string& device,
                               const platform::RemovableVolume* listed) {
  catalogue::Catalogue* catalogue = Get();
  if (!catalogue) return;
  const Result<std::int64_t> added =
      catalogue->Add(catalogue::RecordKind::CardWritten, IdentityOf(device, listed), summary);
  if (!added) Say("the card was not recorded (" + added.Reason() + ")");
}

void CardCatalogue::RecordSaved(const std::string& path) {
  RecordSavedFile(path, [](ImageSource& file) { return catalogue::SummariseImage(file); });
}

void CardCatalogue::RecordSaved(const std::string& path, catalogue::ImageDigest& written) {
  RecordSavedFile(path, [&written](ImageSource&) { return written.Finish(); });
}

void CardCatalogue::RecordSavedFile(
    const std::string& path,
    const std::function<catalogue::SummaryResult(ImageSource& file)>& summarise) {
  catalogue::Catalogue* catalogue = Get();
  if (!catalogue) return;
  SourceOpening file = platform::OpenFileSource(path);
  if (!file) {
    // An image built into a device (NUL, /dev/null, a card written in place) is no file to find
    // again: nothing is recorded, and nothing needs saying.
    const ErrorKind kind = file.GetStatus().Kind();
    if (kind == ErrorKind::NotRegularFile || kind == ErrorKind::IsDrive) return;
    Say("the image was not recorded (" + file.Reason() + ")");
    return;
  }
  const catalogue::SummaryResult summary = summarise(**file);
  if (summary.problem != catalogue::SummaryProblem::None) {
    Say("the image was not recorded (" + summary.status.Reason() + ")");
    return;
  }
  catalogue::CardIdentity identity;
  identity.device = path;
  identity.size = (*file)->Length();
  const Result<std::int64_t> added =
      catalogue->Add(catalogue::RecordKind::ImageSaved, identity, summary.summary);
  if (!added) Say("the image was not recorded (" + added.Reason() + ")");
}

}  // namespace zuv::jobs
