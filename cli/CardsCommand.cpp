#include "cli/CardsCommand.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "catalogue/BuildSummary.h"
#include "catalogue/StreamSource.h"
#include "cli/ReadCommands.h"
#include "cli/TerminalText.h"
#include "image/EntryName.h"
#include "platform/drives/DriveService.h"
#include "platform/files/FileSource.h"
#include "platform/volumes/FormatSize.h"
#include "platform/volumes/ImageFile.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::cli {

namespace {

// The most of a card's image read into memory where its volume can't be opened directly (the
// drive service lends only the card's first bytes).
constexpr std::uint64_t kMostKeptThroughService = std::uint64_t{256} << 20;

// A card's bytes read into memory.
class MemoryCard : public ImageSource {
 public:
  MemoryCard(std::string path, std::vector<std::uint8_t> bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return bytes_.size(); }
  Read ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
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

// "2026-12-20 14:03" of "2026-12-20T14:03:09Z".
std::string ShownTime(const std::string& written) {
  std::string shown = written.substr(0, 16);
  if (shown.size() > 10) shown[10] = ' ';
  return ShownText(shown);
}

std::string ShownHeader(std::string header) {
  while (!header.empty() && header.back() == ' ') header.pop_back();
  return ShownBytes(header);
}

// "/dev/sdb1 (HOLIDAY, 256.0 MB)".
std::string ShownCard(const catalogue::CardIdentity& card) {
  std::string shown = ShownText(card.device) + " (";
  if (!card.label.empty()) shown += ShownText(card.label) + ", ";
  return shown + platform::FormatSize(card.size) + ")";
}

// One line of `zuvimage cards`: "7  2026-12-20 14:03  written to /dev/sdb1 (HOLIDAY, 256.0 MB)
// "GAMES 7"  38 programs", and "  kept" where its image can be restored.
std::string RecordLine(const catalogue::Record& record) {
  std::string line = std::to_string(record.id) + "  " + ShownTime(record.written) + "  ";
  switch (record.kind) {
    case catalogue::RecordKind::CardWritten:
      line += "written to " + ShownCard(record.card);
      break;
    case catalogue::RecordKind::ImageSaved:
      line += "saved as " + ShownText(record.card.device);
      break;
    case catalogue::RecordKind::FoundOnCard:
      line += "found on " + ShownCard(record.card);
      break;
  }
  const std::size_t programs = record.image.entries.size();
  line += "  " + ShownHeader(record.image.header) + "  " + std::to_string(programs) +
          (programs == 1 ? " program" : " programs");
  if (record.kept) line += "  kept";
  return line;
}

bool NameHolds(const std::string& name, const std::string& foldedPart) {
  return FoldCase(name, CaseFold::Latin1).find(foldedPart) != std::string::npos;
}

void PrintJson(const std::vector<catalogue::Record>& records, std::ostream& out) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const catalogue::Record& record : records) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const catalogue::EntryRecord& entry : record.image.entries) {
      entries.push_back({{"name", Latin1ToUtf8(entry.name)},
                         {"type", entry.type},
                         {"length", entry.length},
                         {"digest", entry.digest}});
    }
    list.push_back({{"id", record.id},
                    {"written", record.written},
                    {"device", JsonText(record.card.device)},
                    {"size", record.card.size},
                    {"label", JsonText(record.card.label)},
                    {"header", Latin1ToUtf8(record.image.header)},
                    {"entries", entries},
                    {"digest", record.image.digest}});
  }
  out << JsonForTerminal(
             list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
      << "\n";
}

}  // namespace

catalogue::CardIdentity IdentityOf(const std::string& device,
                                   const platform::RemovableVolume* listed) {
  catalogue::CardIdentity identity;
  identity.device = device;
  if (listed) {
    identity.size = listed->size;
    identity.label = listed->label;
    identity.vendor = listed->vendor;
    identity.model = listed->model;
  } else if (const Result<platform::ImageFile> file =
                 platform::OpenImageFile(platform::VolumePath(device));
             file && file->length) {
    identity.size = *file->length;  // a device written with --force
  }
  return identity;
}

void CatalogueUse::Say(const std::string& text) const {
  console_.err << "zuvimage: catalogue: " << text << "\n";
}

catalogue::Catalogue* CatalogueUse::Get() {
  if (opened_) return catalogue_.get();
  opened_ = true;
  Result<catalogue::OpenedCatalogue> opened = catalogue::OpenUserCatalogue();
  if (!opened) {
    // A build without one has nothing to say but to `cards`.
    if (opened.GetStatus().Kind() != ErrorKind::Unavailable) {
      Say("it can't be used (" + ShownText(opened.Reason()) + ")");
    }
    unavailable_ = opened.GetStatus();
    return nullptr;
  }
  for (const std::string& note : opened->notes) Say(ShownText(note));
  catalogue_ = std::move(opened->catalogue);
  return catalogue_.get();
}

void CatalogueUse::ReadCard(platform::DriveService& service, const std::string& device) {
  service_ = &service;
  device_ = device;
  card_.reset();
  if (!Get()) return;  // nothing to keep it in
  Result<platform::ImageFile> file = platform::OpenImageFile(platform::VolumePath(device));
  if (file && file->length) {
    card_ = std::make_unique<catalogue::StreamSource>(device, std::move(file->in), *file->length);
    direct_ = true;
    return;
  }
  Result<std::vector<std::uint8_t>> start = service.ReadStart(device, catalogue::kCardKeyLength);
  if (!start) {
    unread_ = start.GetStatus();
    return;
  }
  card_ = std::make_unique<MemoryCard>(device, std::move(start).Value());
  direct_ = false;
}

std::string CatalogueUse::WhatCardHolds() {
  if (!card_) return {};
  const catalogue::SummaryResult measured = catalogue::MeasureImage(*card_);
  if (measured.problem != catalogue::SummaryProblem::None) return {};
  catalogue::Catalogue* catalogue = Get();
  if (!catalogue) return {};
  const Result<std::optional<catalogue::Record>> known =
      catalogue->Recognise(measured.summary.cardKey);
  if (!known || !*known) return {};
  const catalogue::Record& record = **known;
  const std::size_t programs = record.image.entries.size();
  return "It holds the card image " + ShownHeader(record.image.header) + " with " +
         std::to_string(programs) + (programs == 1 ? " program" : " programs") + ", " +
         (record.kind == catalogue::RecordKind::FoundOnCard ? "found " : "written ") +
         ShownText(record.written.substr(0, 10)) + ".";
}

void CatalogueUse::KeepCardImage(const platform::RemovableVolume* listed) {
  // The card is let go here, whatever happens, before anything is written over it.
  std::unique_ptr<ImageSource> card = std::move(card_);
  if (!card) {
    if (!unread_.IsOk()) {
      Later("the card could not be read, and what it holds was not kept (" +
            ShownText(unread_.Reason()) + ")");
    }
    return;
  }
  const catalogue::SummaryResult measured = catalogue::MeasureImage(*card);
  if (measured.problem != catalogue::SummaryProblem::None) return;  // no image to keep
  catalogue::Catalogue* catalogue = Get();
  if (!catalogue) return;
  if (!direct_) {
    // The drive service lends the card's first bytes: the image itself is read that way too,
    // where it is not too large to hold in memory.
    if (measured.summary.length > kMostKeptThroughService) {
      Later(
          "the card's image is too large to keep without direct access to the card, and was "
          "not kept");
      return;
    }
    Result<std::vector<std::uint8_t>> image =
        service_->ReadStart(device_, static_cast<std::size_t>(measured.summary.length));
    if (!image) {
      Later("the card's image could not be read, and was not kept (" + ShownText(image.Reason()) +
            ")");
      return;
    }
    card = std::make_unique<MemoryCard>(device_, std::move(image).Value());
  }
  const std::string& device = device_;
  const Result<catalogue::KeepReport> kept = catalogue->Keep(*card, IdentityOf(device, listed));
  if (!kept) {
    Later("the card's image was not kept (" + ShownText(kept.Reason()) + ")");
    return;
  }
  // A kept image is listed by `cards`; what went to make room, or wasn't kept, is said here.
  for (const catalogue::DroppedImage& dropped : kept->dropped) {
    Say("the image kept of write " + std::to_string(dropped.record) + " on " +
        ShownTime(dropped.kept) + " was dropped to stay within the limit for kept images");
  }
  if (kept->outcome == catalogue::KeepOutcome::TooLarge) {
    Later("the card's image (" + platform::FormatSize(kept->length) +
          ") is larger than the limit for kept images, and was not kept");
  }
}

void CatalogueUse::Later(std::string text) {
  later_.push_back(std::move(text));
}

void CatalogueUse::CardTouched() {
  for (const std::string& text : later_) Say(text);
  later_.clear();
}

void CatalogueUse::RecordCardWritten(const BuildRequest& request, const std::string& device,
                                     const platform::RemovableVolume* listed) {
  catalogue::Catalogue* catalogue = Get();
  if (!catalogue) return;
  const Result<catalogue::ImageSummary> summary = catalogue::SummariseBuild(request);
  if (!summary) {
    Say("the card was not recorded (" + ShownText(summary.Reason()) + ")");
    return;
  }
  const Result<std::int64_t> added =
      catalogue->Add(catalogue::RecordKind::CardWritten, IdentityOf(device, listed), *summary);
  if (!added) Say("the card was not recorded (" + ShownText(added.Reason()) + ")");
}

void CatalogueUse::RecordSaved(const std::string& path) {
  catalogue::Catalogue* catalogue = Get();
  if (!catalogue) return;
  SourceOpening file = platform::OpenFileSource(path);
  if (!file) {
    Say("the image was not recorded (" + ShownText(file.Reason()) + ")");
    return;
  }
  const catalogue::SummaryResult summary = catalogue::SummariseImage(**file);
  if (summary.problem != catalogue::SummaryProblem::None) {
    Say("the image was not recorded (" + ShownText(summary.status.Reason()) + ")");
    return;
  }
  catalogue::CardIdentity identity;
  identity.device = path;
  identity.size = (*file)->Length();
  const Result<std::int64_t> added =
      catalogue->Add(catalogue::RecordKind::ImageSaved, identity, summary.summary);
  if (!added) Say("the image was not recorded (" + ShownText(added.Reason()) + ")");
}

int ListCards(bool json, const std::optional<std::string>& find, const Console& console) {
  CatalogueUse use(console);
  catalogue::Catalogue* catalogue = use.Get();
  if (!catalogue) {
    if (!use.Unavailable().IsOk()) {
      use.Say("there is none (" + ShownText(use.Unavailable().Reason()) + ")");
    }
    return kExitFailed;
  }
  const Result<std::vector<catalogue::Record>> records =
      find ? catalogue->Find(*find) : catalogue->List();
  if (!records) {
    use.Say("it can't be read (" + ShownText(records.Reason()) + ")");
    return kExitFailed;
  }
  if (json) {
    PrintJson(*records, console.out);
    return 0;
  }
  const std::string folded = find ? FoldCase(*find, CaseFold::Latin1) : std::string();
  for (const catalogue::Record& record : *records) {
    console.out << RecordLine(record) << "\n";
    if (!find) continue;
    for (const catalogue::EntryRecord& entry : record.image.entries) {
      if (!NameHolds(entry.name, folded)) continue;
      console.out << "    \"" << ShownBytes(entry.name) << "\"  " << entry.type << "  "
                  << entry.length << " bytes\n";
    }
  }
  console.out << std::flush;
  if (records->empty()) {
    console.err << (find ? "zuvimage: no card holds an entry of that name\n"
                         : "zuvimage: the catalogue holds no card yet\n");
  }
  return 0;
}

}  // namespace zuv::cli
